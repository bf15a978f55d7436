#include "core/PluginProcessor.h"

#include "core/vok_ids.h"
#include "editor/WrappedQVKEditor.h"
#include "link/vok_device_answers.h"
#include "link/vok_publish.h"
#include "link/vok_reconnection_search.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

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

constexpr juce::int64 reconnectIntervalMs = 5000;
constexpr juce::int64 discoveryIntervalMs = 15000;
constexpr int discoveryJitterRangeMs = 5000;

// A start stamp of 0 means that no job of its kind has started yet (or that a reset asks for one at
// once), so the first tick starts one whatever the clock reads: a freshly booted machine's
// monotonic clock may still be below the interval.
constexpr juce::int64 noStartYet = 0;

bool intervalHasPassed (juce::int64 lastStartMs, juce::int64 intervalMs, juce::int64 nowMs)
{
    return lastStartMs == noStartYet || nowMs - lastStartMs >= intervalMs;
}

// Each thread draws from its own generator, seeded on first use; the timer's thread is the message
// thread, so in practice there is one per process.
juce::Random& jitterRandom()
{
    thread_local juce::Random random;
    return random;
}

bool isBlank (const juce::String& text)
{
    return text.trim().isEmpty();
}

// A value the device reports, if it is a finite number.
std::optional<float> finiteNumber (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return std::nullopt;

    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? std::optional<float> (static_cast<float> (number)) : std::nullopt;
}

juce::File applicationDataFolder (const juce::String& deviceNameText)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Velmora")
        .getChildFile (deviceNameText);
}
} // namespace

const juce::String PluginProcessor::styleParameterID { "qvk_style_green" };

juce::int64 monotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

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
    masterReference.getSharedPointer (this);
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
    savedStateCache = std::make_unique<SavedStateCache> (apvts.state);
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
    udpReceiver.reset (new UDPReceiver (apvts.state));
}

PluginProcessor::~PluginProcessor()
{
    shuttingDown = true;
    // Results that searches posted earlier find the processor gone and do nothing.
    masterReference.clear();
    stopTimer();

    if (broadcast != nullptr)
        broadcast->stopRequested = true;

    // Requests under way give up at once, so the jobs below end well within their wait.
    if (tcpIp != nullptr)
        tcpIp->stopAllRequests();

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

//==============================================================================
juce::ValueTree PluginProcessor::copyStateForSaving()
{
    // On the message thread the live tree is the source. Elsewhere the tree may be changing under
    // the message thread, so the copy comes from the cache, with every parameter's current value.
    auto copy = juce::MessageManager::existsAndIsCurrentThread() ? apvts.copyState() : savedStateCache->copy();

    for (auto paramChild : copy)
    {
        if (! paramChild.hasType ("PARAM"))
            continue;

        if (auto* value = apvts.getRawParameterValue (paramChild["id"].toString()))
            paramChild.setProperty ("value", value->load(), nullptr);
    }

    return copy;
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto copy = copyStateForSaving();

    destData.reset();

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);

    writeDeviceSettingsFile (copy);
}

void PluginProcessor::writeDeviceSettingsFile (const juce::ValueTree& savedState) const
{
    const auto deviceList = savedState.getChildWithName (IDs::DEVICE_IP_LIST);

    if (! deviceList.isValid() || deviceList.getNumChildren() == 0)
        return;

    juce::ValueTree settings ("VOKState");
    settings.appendChild (deviceList.createCopy(), nullptr);
    settings.setProperty (IDs::DEVICE_IP, savedState[IDs::DEVICE_IP].toString(), nullptr);
    settings.setProperty (IDs::SERIAL, savedState[IDs::SERIAL].toString(), nullptr);

    const auto pathText = savedState[IDs::APPDATA_PATH].toString();

    if (pathText.isEmpty() || ! juce::File::isAbsolutePath (pathText))
        return;

    const juce::File folder (pathText);

    if (! folder.isDirectory() && ! folder.createDirectory())
        return;

    if (auto xml = settings.createXml())
        xml->writeTo (folder.getChildFile ("device_settings.xml"));
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto restore = HostState::readStateBlock (data, sizeInBytes, apvts.state.getType().toString());

    if (! restore)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        applyRestore (*restore);
    else
        applyRestoreOnHostThread (*restore);
}

bool PluginProcessor::restoreFindsTheRightDevice (const juce::String& serial)
{
    setSavedSerial (serial);
    return tcpIp->checkSocketConnection() == 1 && deviceFinder->checkRightDevice (0) == 1;
}

void PluginProcessor::setRestoredParameters (const HostState::Restore& restore)
{
    for (const auto& [id, rawValue] : restore.parameterValues)
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (rawValue)));
}

void PluginProcessor::applyRestore (const HostState::Restore& restore)
{
    const auto serial = ReconnectionSearch::isUsableSerial (restore.serial) ? restore.serial : juce::String();
    const bool deviceConfirmed = restoreFindsTheRightDevice (serial);

    const juce::ScopedValueSetter<bool> insideRestore (restoring, true);

    if (deviceConfirmed)
        finishRestore (true, false);

    setRestoredParameters (restore);
    finishRestore (false, serial.isNotEmpty());
}

void PluginProcessor::applyRestoreOnHostThread (const HostState::Restore& restore)
{
    // The host reads the parameters back as soon as this returns, so they are set here; the state
    // tree's part of the restore follows on the message thread, in the same order.
    const auto serial = ReconnectionSearch::isUsableSerial (restore.serial) ? restore.serial : juce::String();
    const bool deviceConfirmed = restoreFindsTheRightDevice (serial);

    holdBackRestoredValues = deviceConfirmed || stateMirror->pluginInit();
    setRestoredParameters (restore);
    holdBackRestoredValues = false;

    juce::MessageManager::callAsync ([self = juce::WeakReference<PluginProcessor> (this), deviceConfirmed, hasSerial = serial.isNotEmpty()]
    {
        if (self != nullptr)
            self->finishRestore (deviceConfirmed, hasSerial);
    });
}

void PluginProcessor::finishRestore (bool deviceConfirmed, bool hasSerial)
{
    auto& state = apvts.state;
    const juce::ScopedValueSetter<bool> insideRestore (restoring, true);

    if (deviceConfirmed)
    {
        pluginInitValue = true;

        // The device's next report sets the parameters, even when it repeats the last one.
        state.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
        state.setProperty (IDs::UDP_JSON_DATA_COMP, juce::String(), nullptr);
    }

    if (! hasSerial)
        return;

    pluginInitValue = false;
    pushParamsOnReconnect = true;

    // A device already linked gets the project's values through a search that confirms it.
    if (static_cast<bool> (state.getProperty (IDs::CONNECTION, false)))
        kickReconnect();
}

juce::String PluginProcessor::getSavedSerial() const
{
    const juce::SpinLock::ScopedLockType lock (savedSerialLock);
    return savedSerial;
}

void PluginProcessor::setSavedSerial (const juce::String& serial)
{
    const juce::SpinLock::ScopedLockType lock (savedSerialLock);
    savedSerial = serial;
}

//==============================================================================
void PluginProcessor::timerCallback()
{
    if (shuttingDown)
        return;

    const bool isConnected = static_cast<bool> (apvts.state.getProperty (IDs::CONNECTION, false));
    const auto now = scheduleClock();

    if (reconnectInFlight || discoveryInFlight)
        return;

    if (isConnected)
    {
        if (! intervalHasPassed (lastDiscoveryMs, discoveryIntervalMs + discoveryJitterMs, now))
            return;

        lastDiscoveryMs = now;
        discoveryJitterMs = jitterRandom().nextInt (discoveryJitterRangeMs);
        runDiscoverySweep();
        return;
    }

    if (! intervalHasPassed (lastReconnectMs, reconnectIntervalMs, now))
        return;

    lastReconnectMs = now;
    kickReconnect();
}

void PluginProcessor::kickReconnect()
{
    if (shuttingDown || reconnectInFlight.exchange (true))
        return;

    threadPool.addJob ([this] { attemptReconnect(); });
}

void PluginProcessor::runDiscoverySweep()
{
    if (shuttingDown || discoveryInFlight.exchange (true))
        return;

    threadPool.addJob ([this]
    {
        if (broadcast != nullptr)
            broadcast->broadcastToAllInterfaces();

        discoveryInFlight = false;
    });
}

void PluginProcessor::attemptReconnect()
{
    ReconnectionSearch search (*deviceFinder, *tcpIp, *broadcast, *stateMirror, shuttingDown, [this] { return getSavedSerial(); });
    const auto target = search.run();

    if (! target)
    {
        // Whatever a sweep heard on the way, nothing is linked: the schedule keeps searching.
        if (! shuttingDown)
            deviceFinder->publishProperty (IDs::CONNECTION, false);

        reconnectInFlight = false;
        return;
    }

    juce::MessageManager::callAsync ([self = juce::WeakReference<PluginProcessor> (this), result = *target]
    {
        if (self != nullptr)
            self->applyReconnectResult (result.address, result.serial, result.port);
    });
}

void PluginProcessor::applyReconnectResult (const juce::String& address, const juce::String& serial, int port)
{
    auto& state = apvts.state;
    suppressIpEcho = true;

    state.setProperty (IDs::DEVICE_IP, address, nullptr);

    if (port > 0)
        state.setProperty (IDs::DEVICE_PORT, port, nullptr);

    if (ReconnectionSearch::isUsableSerial (serial))
        state.setProperty (IDs::SERIAL, serial, nullptr);

    setIPAddress (address);

    // The link counts as up only when the device answered this very probe and its stream port is
    // known; otherwise the schedule searches again and a restored project's values wait for it.
    const bool linked = port > 0 && currentIp == address;
    state.setProperty (IDs::CONNECTION, linked, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);

    if (pushParamsOnReconnect && linked)
        pushParametersToDevice (address);

    suppressIpEcho = false;
    reconnectInFlight = false;
}

void PluginProcessor::pushParametersToDevice (const juce::String& address)
{
    const int httpPort = static_cast<int> (apvts.state.getProperty (IDs::HTTP_PORT, 80));
    const KnobBatchProcessor::ScopedBatch oneRequest (knobBatchProcessor);

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr || ranged->getParameterID() == styleParameterID)
            continue;

        if (auto* value = apvts.getRawParameterValue (ranged->getParameterID()))
            knobBatchProcessor.parameterChanged (ranged->getParameterID(), value->load(), address, httpPort);
    }

    pushParamsOnReconnect = false;
    pluginInitValue = false;
}

void PluginProcessor::setIPAddress (const juce::String& address)
{
    currentIp = address;

    if (address.isEmpty())
        return;

    tcpIp->setIP (address);

    if (tcpIp->checkSocketConnection (address) != 1)
    {
        currentIp = {};
        pluginInitValue = true;
        return;
    }

    auto& state = apvts.state;
    const auto entry = state.getChildWithName (IDs::DEVICE_IP_LIST).getChildWithProperty (IDs::DEVICE_IP, address);
    const auto listedSerial = entry[IDs::SERIAL].toString();

    if (ReconnectionSearch::isUsableSerial (listedSerial))
    {
        state.setProperty (IDs::SERIAL, listedSerial, nullptr);
        setSavedSerial (listedSerial);
    }

    currentIp = address;
    state.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
    state.setProperty (IDs::UDP_JSON_DATA_COMP, juce::String(), nullptr);
    pluginInitValue = true;
    state.setProperty (IDs::DEVICE_IP, address, nullptr);
}

//==============================================================================
void PluginProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == styleParameterID || holdBackRestoredValues || stateMirror->pluginInit())
        return;

    knobBatchProcessor.parameterChanged (parameterID, newValue, stateMirror->deviceIp(), stateMirror->httpPort());
}

void PluginProcessor::valueChanged (juce::Value&) {}

void PluginProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Work started below on other threads reads the mirror; it must already hold this change.
    stateMirror->sync();

    if (property == IDs::BROADCAST)
    {
        if (! static_cast<bool> (tree[IDs::BROADCAST]))
        {
            const auto address = apvts.state[IDs::DEVICE_IP].toString();

            if (address.isNotEmpty())
                if (const auto port = deviceFinder->getDevicePort (address); port > 0)
                    apvts.state.setProperty (IDs::DEVICE_PORT, port, nullptr);
        }
    }
    else if (property == IDs::DEVICE_IP)
    {
        if (suppressIpEcho || tree.getParent().hasType (IDs::DEVICE_IP_LIST))
            return;

        const auto address = tree[IDs::DEVICE_IP].toString();

        if (isBlank (address))
            return;

        tcpIp->setIP (address);
        kickReconnect();
    }
    else if (property == IDs::UDP_CONNECTED)
    {
        reactToLinkChange();
    }
    else if (property == IDs::UDP_JSON_DATA_KNOBS)
    {
        updateAPVTSFromJSON (tree[IDs::UDP_JSON_DATA_KNOBS].toString(), tree[IDs::DEVICE_IP].toString());
    }
    else if (property == IDs::UDP_JSON_DATA_COMP)
    {
        updateAPVTSFromJSON (tree[IDs::UDP_JSON_DATA_COMP].toString(), tree[IDs::DEVICE_IP].toString());
    }
    else if (property == IDs::PLUGIN_INIT)
    {
        if (static_cast<bool> (tree[IDs::PLUGIN_INIT]) && ! restoring)
            updateAPVTSFromJSON (tree[IDs::UDP_JSON_DATA_KNOBS].toString(), tree[IDs::DEVICE_IP].toString());
    }
}

void PluginProcessor::reactToLinkChange()
{
    for (int attempt = 0; attempt < 3; ++attempt)
        if (tcpIp->checkSocketConnection() == 1)
            return;

    setIPAddress ({});
    apvts.state.setProperty (IDs::CONNECTION, false, nullptr);
    apvts.state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    lastReconnectMs = noStartYet;
    kickReconnect();
}

void PluginProcessor::valueTreeRedirected (juce::ValueTree&)
{
    pluginInitValue.referTo (apvts.state.getPropertyAsValue (IDs::PLUGIN_INIT, nullptr));
}

//==============================================================================
void PluginProcessor::updateAPVTSFromJSON (const juce::String& jsonText, const juce::String& fromAddress)
{
    if (jsonText.isEmpty() || fromAddress != apvts.state[IDs::DEVICE_IP].toString())
        return;

    // The reader recurses per level: refuse texts nested far deeper than the device's own.
    if (DeviceAnswers::jsonNestingDepth (jsonText) > DeviceAnswers::deepestAcceptedJson)
        return;

    juce::var parsed;

    if (juce::JSON::parse (jsonText, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return;

    auto* object = parsed.getDynamicObject();
    static const juce::Identifier knobsKey { "knobs" }, compKey { "comp" };

    if (object->hasProperty (knobsKey) && ! object->hasMethod (knobsKey))
    {
        const auto& knobs = object->getProperty (knobsKey);

        if (knobs.isArray() && knobs.size() > 0)
        {
            const auto report = takeDeviceKnobs (knobs);

            // An incomplete report changes neither the handshake nor the comp value.
            if (report == KnobReport::stoppedEarly)
                return;

            // The handshake ends only once the device has given the parameters values to start from.
            if (report == KnobReport::applied)
                pluginInitValue = false;
        }
    }

    if (object->hasProperty (compKey) && ! object->hasMethod (compKey))
    {
        const auto& comp = object->getProperty (compKey);

        if (comp.isInt())
            apvts.state.setProperty (IDs::COMP, static_cast<int> (comp), nullptr);
    }
}

PluginProcessor::KnobReport PluginProcessor::takeDeviceKnobs (const juce::var& knobs)
{
    constexpr int overrideElement = 4;
    constexpr int lastParameterEntry = 6; // Bypass and the six knobs; Brightness and beyond set nothing
    bool anyUsableEntry = false;

    for (int index = 0; index < knobs.size(); ++index)
    {
        const auto& entry = knobs[index];

        // The entries before one that is not an array stay applied; nothing after it is read.
        if (! entry.isArray())
            return KnobReport::stoppedEarly;

        // An entry too short to carry its override flag is not the device's format: skip it.
        if (entry.size() <= overrideElement)
            continue;

        const auto value = finiteNumber (entry[0]);
        const bool overridden = static_cast<bool> (entry[overrideElement]);
        const auto id = juce::String (index);
        auto paramChild = apvts.state.getChildWithProperty ("id", id);

        if (! paramChild.isValid())
            continue;

        anyUsableEntry = anyUsableEntry || (value && index <= lastParameterEntry);

        if (value && (overridden || static_cast<bool> (pluginInitValue.getValue())) && index <= lastParameterEntry)
        {
            if (auto* parameter = apvts.getParameter (id))
            {
                // Bypass takes the value itself as its normalised value, clamped to off or on.
                const auto normalised = index == 0 ? (*value >= 0.5f ? 1.0f : 0.0f) : parameter->convertTo0to1 (*value);
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (normalised);
                parameter->endChangeGesture();
            }
        }

        auto overrideChild = paramChild.getChildWithName (IDs::MANUAL_OVERRIDE);

        if (overrideChild.isValid())
        {
            overrideChild.setProperty (IDs::MANUAL_OVERRIDE, overridden, nullptr);
        }
        else
        {
            juce::ValueTree child (IDs::MANUAL_OVERRIDE);
            child.setProperty (IDs::MANUAL_OVERRIDE, overridden, nullptr);
            paramChild.appendChild (child, nullptr);
        }
    }

    return anyUsableEntry ? KnobReport::applied : KnobReport::nothingUsable;
}
} // namespace VOK

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VOK::PluginProcessor();
}
