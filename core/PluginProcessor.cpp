#include "core/PluginProcessor.h"

#include "core/vok_ids.h"
#include "editor/WrappedQVKEditor.h"

#include <cstdint>
#include <cstdlib>

namespace VOK
{
namespace
{
const juce::String pluginName { "QuovanterklinsarV2" };

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // Hosts number the parameters in this order; the IDs are the device's knob numbers.
    auto knob = [] (const char* id, const char* name)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, 0.0f, 255.0f, 0.0f);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (knob ("2", "Pre-Delay"),
                knob ("4", "Density"),
                knob ("6", "Mix"),
                knob ("1", "Input"),
                knob ("3", "Size"),
                knob ("5", "Decay"),
                knob ("7", "Brightness"),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "0", 1 }, "Bypass", false),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { PluginProcessor::styleParameterID, 1 },
                                                            "Device Style (Green)", true));
    return layout;
}

juce::File applicationDataFolder (const juce::String& deviceNameText)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Velmora")
        .getChildFile (deviceNameText);
}
} // namespace

const juce::String PluginProcessor::styleParameterID { "qvk_style_green" };

int httpPortFromEnvironmentText (const char* text)
{
    constexpr int fallbackPort = 80;

    if (text == nullptr)
        return fallbackPort;

    // Read as strtol does (blanks, sign, digits up to the first other character, clamped to the
    // 64-bit range), then keep the low 32 bits.
    const auto parsed = std::strtoll (text, nullptr, 10);
    const auto narrowed = static_cast<std::int32_t> (static_cast<std::uint32_t> (static_cast<std::uint64_t> (parsed)));

    return (narrowed >= 1 && narrowed <= 65535) ? narrowed : fallbackPort;
}

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "QVK", createParameterLayout())
{
    startTimer (1000);

    knobParameters.add (new KnobParameters { { "2", 1 }, "Pre-Delay", 0.0f, 255.0f, 0.0f, { 225, 48, 100, 100 } });
    knobParameters.add (new KnobParameters { { "4", 1 }, "Density", 0.0f, 255.0f, 0.0f, { 380, 48, 100, 100 } });
    knobParameters.add (new KnobParameters { { "6", 1 }, "Mix", 0.0f, 255.0f, 0.0f, { 535, 48, 100, 100 } });
    knobParameters.add (new KnobParameters { { "1", 1 }, "Input", 0.0f, 255.0f, 0.0f, { 145, 138, 100, 100 } });
    knobParameters.add (new KnobParameters { { "3", 1 }, "Size", 0.0f, 255.0f, 0.0f, { 302, 138, 100, 100 } });
    knobParameters.add (new KnobParameters { { "5", 1 }, "Decay", 0.0f, 255.0f, 0.0f, { 459, 138, 100, 100 } });
    buttonParameters.add (new ButtonParameters { { "0", 1 }, "Bypass", false, { 90, 68, 60, 60 } });

    initializeState();

    auto& state = apvts.state;
    state.setProperty (IDs::BRIGHTNESS_SCREEN_AND_LED, 0.5, nullptr);
    state.setProperty (IDs::DEVICE_NAME, deviceName, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    state.setProperty (IDs::DEVICE_PORT, 0, nullptr);
    state.setProperty (IDs::CONNECTION, false, nullptr);

    // From here on the processor reacts to the tree; the writes above were its own set-up.
    state.addListener (this);

    presetManager = std::make_unique<Service::PresetManager> (apvts);
}

void PluginProcessor::initializeState()
{
    // Every device parameter but the style reaches parameterChanged. The IDs are the decimal texts
    // of the host indices; "8" names no parameter, which leaves the style out.
    for (int index = 0; index < getParameters().size(); ++index)
        if (apvts.getParameter (juce::String (index)) != nullptr)
            apvts.addParameterListener (juce::String (index), this);

    auto& state = apvts.state;
    stateMirror = std::make_unique<StateMirror> (state);

    state.setProperty (IDs::DEVICE_NAME, deviceName, nullptr);
    state.setProperty (IDs::PLUGIN_INIT, true, nullptr);
    state.setProperty (IDs::MOUSE_DRAG, false, nullptr);
    state.setProperty (IDs::APPDATA_PATH, applicationDataFolder (state[IDs::DEVICE_NAME].toString()).getFullPathName(), nullptr);

    pluginInitValue.referTo (state.getPropertyAsValue (IDs::PLUGIN_INIT, nullptr));
    pluginInitValue = true;

    state.setProperty (IDs::HTTP_PORT, httpPortFromEnvironmentText (std::getenv ("VOK_DEVICE_HTTP_PORT")), nullptr);

    broadcast.reset (new Broadcast (state, *stateMirror));
    tcpIp.reset (new TcpIp (state, *stateMirror));
    deviceFinder.reset (new DeviceFinder (tcpIp.get(), broadcast.get(), state, *stateMirror));
    udpReceiver.reset (new UDPReceiver (apvts, *stateMirror));
}

PluginProcessor::~PluginProcessor()
{
    shuttingDown = true;
    stopTimer();

    if (broadcast != nullptr)
        broadcast->stopRequested = true;

    threadPool.removeAllJobs (true, 10000);
    udpReceiver.reset();
    apvts.state.removeListener (this);
    tcpIp.reset();
    broadcast.reset();
    deviceFinder.reset();
}

const juce::String PluginProcessor::getName() const { return pluginName; }
void PluginProcessor::prepareToPlay (double, int) {}
void PluginProcessor::releaseResources() {}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto ins = getTotalNumInputChannels();
    const auto outs = getTotalNumOutputChannels();

    for (auto channel = ins; channel < outs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double PluginProcessor::getTailLengthSeconds() const { return 0.0; }
bool PluginProcessor::acceptsMidi() const { return false; }
bool PluginProcessor::producesMidi() const { return false; }
bool PluginProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* PluginProcessor::createEditor() { return new WrappedQVKEditor (*this); }
bool PluginProcessor::hasEditor() const { return true; }
int PluginProcessor::getNumPrograms() { return 1; }
int PluginProcessor::getCurrentProgram() { return 0; }
void PluginProcessor::setCurrentProgram (int) {}
const juce::String PluginProcessor::getProgramName (int) { return pluginName; }
void PluginProcessor::changeProgramName (int, const juce::String&) {}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void PluginProcessor::setStateInformation (const void*, int) {}

void PluginProcessor::timerCallback() {}

void PluginProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == styleParameterID || stateMirror->pluginInit())
        return;

    knobBatchProcessor.parameterChanged (parameterID, newValue, stateMirror->deviceIp(), stateMirror->httpPort());
}

void PluginProcessor::valueChanged (juce::Value&) {}

void PluginProcessor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    stateMirror->sync();
}

void PluginProcessor::valueTreeRedirected (juce::ValueTree&)
{
    pluginInitValue.referTo (apvts.state.getPropertyAsValue (IDs::PLUGIN_INIT, nullptr));
}
} // namespace VOK

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VOK::PluginProcessor();
}
