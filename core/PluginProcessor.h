#pragma once

#include "HostState.h"
#include "KnobBatchProcessor.h"
#include "SavedStateCache.h"
#include "StateMirror.h"
#include "vok_broadcast.h"
#include "vok_device_finder.h"
#include "vok_preset_panel.h"
#include "vok_tcp_ip.h"
#include "vok_udp_receiver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

// Where the editor draws a knob and which parameter it drives.
struct KnobParameters
{
    juce::ParameterID parameterID;
    juce::String name;
    float minValue;
    float maxValue;
    float defaultValue;
    juce::Rectangle<int> bounds;
};

// Where the editor draws a switch and which parameter it drives.
struct ButtonParameters
{
    juce::ParameterID parameterID;
    juce::String name;
    bool defaultValue;
    juce::Rectangle<int> bounds;
};

namespace qvktest
{
struct ProcessorInternals;
}

namespace VOK
{
// Milliseconds on a clock that only moves forward and never wraps (64 bits): a step of the wall
// clock, backward or forward, cannot stall or hurry the link schedule.
juce::int64 monotonicMilliseconds();

// Mirrors the device's controls as host parameters and owns the whole device link. Audio passes
// through untouched.
class PluginProcessor : public juce::AudioProcessor,
                        public juce::Timer,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public juce::Value::Listener,
                        public juce::ValueTree::Listener
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void timerCallback() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void valueChanged (juce::Value& value) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    // Takes a device address: probes it and, when something answers, makes it the device in use.
    // An empty address only empties currentIp. Message thread.
    void setIPAddress (const juce::String& address);

    // Starts a reconnection search unless one is in flight or the processor is shutting down.
    void kickReconnect();

    // The menu's "Rescan Devices": keeps the paired serial, lets go of the device in use and starts
    // a search at once, beside one that may still be running. Message thread.
    void rescanDevices();

    // Starts a discovery sweep unless one is in flight or the processor is shutting down.
    void runDiscoverySweep();

    // Applies one knobs or comp text from the device at the given address. Message thread.
    void updateAPVTSFromJSON (const juce::String& jsonText, const juce::String& fromAddress);

    // Applies a finished search on the message thread: takes the device and, after a restored
    // project, sends it the project's values.
    void applyReconnectResult (const juce::String& address, const juce::String& serial, int port);

    // The paired serial, readable from any thread.
    juce::String getSavedSerial() const;
    void setSavedSerial (const juce::String& serial);

    static const juce::String styleParameterID;

    juce::AudioProcessorValueTreeState apvts;
    juce::String deviceName { "QVK" };
    juce::String currentIp;
    juce::ThreadPool threadPool { 3 };
    std::unique_ptr<StateMirror> stateMirror;
    std::unique_ptr<DeviceFinder> deviceFinder;
    std::unique_ptr<TcpIp> tcpIp;
    std::unique_ptr<Broadcast> broadcast;
    std::unique_ptr<UDPReceiver> udpReceiver;
    std::unique_ptr<Service::PresetManager> presetManager;
    juce::Value pluginInitValue;
    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> suppressIpEcho { false };
    std::atomic<bool> discoveryInFlight { false };
    juce::int64 lastDiscoveryMs = 0; // on scheduleClock; 0: no sweep started yet
    juce::int64 discoveryJitterMs = 0;
    juce::String savedSerial; // guarded by savedSerialLock: the search reads it on a pool thread
    bool pushParamsOnReconnect = false;
    juce::OwnedArray<KnobParameters> knobParameters;
    juce::OwnedArray<ButtonParameters> buttonParameters;
    KnobBatchProcessor knobBatchProcessor;

    // The clock the schedule reads, in milliseconds; tests put a clock of their own here.
    std::function<juce::int64()> scheduleClock { monotonicMilliseconds };

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void fillLayoutTables();
    void initializeState();
    void attemptReconnect();
    void reactToLinkChange();
    void pushParametersToDevice (const juce::String& address);
    void applyRestore (const HostState::Restore& restore);
    void applyRestoreOnHostThread (const HostState::Restore& restore);
    bool restoreFindsTheRightDevice (const juce::String& serial);
    void setRestoredParameters (const HostState::Restore& restore);
    void finishRestore (bool deviceConfirmed, bool hasSerial);
    juce::ValueTree copyStateForSaving();
    void writeDeviceSettingsFile (const juce::ValueTree& savedState) const;

    // For a processor the host never deleted, when the process exits: its link's jobs end and no
    // new ones start, before the static objects they use are destroyed. Nothing is deleted.
    friend class AliveProcessors;
    void stopLinkJobsAtProcessExit();

    // What applying a report's "knobs" array came to.
    enum class KnobReport
    {
        stoppedEarly,  // an entry was not an array: the rest was not read
        nothingUsable, // read whole, but no entry held a number for Bypass or a knob beside its override flag
        applied        // read whole, and at least one entry held such a number
    };

    KnobReport takeDeviceKnobs (const juce::var& knobs);

    juce::SpinLock savedSerialLock;

    std::atomic<bool> reconnectInFlight { false };
    juce::int64 lastReconnectMs = 0; // on scheduleClock; 0: no search started yet, the next tick starts one

    // Tests hold a search in flight, or stamp the last one, to set up the schedule's cases.
    friend struct ::qvktest::ProcessorInternals;

    // While a restore is being applied, the device's last report must not be applied inside it.
    bool restoring = false;

    // Set while a host's thread restores parameter values that are not to reach the device: the
    // flag the message thread keeps for that is not written yet.
    std::atomic<bool> holdBackRestoredValues { false };

    std::unique_ptr<SavedStateCache> savedStateCache;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginProcessor)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};

// The device's HTTP port from the text of VOK_DEVICE_HTTP_PORT (nullptr when unset).
int httpPortFromEnvironmentText (const char* text);
} // namespace VOK

// The one entry point every deliverable's wrapper calls: a new processor, owned by the caller.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
