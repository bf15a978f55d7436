// Link supervision: the reconnection and discovery schedule, applying a search's result, taking a
// device address, and the processor's reactions to the state tree.
#include "PluginProcessor.h"

#include "StatePoster.h"
#include "vok_ids.h"
#include "vok_link_results.h"
#include "vok_reconnection_search.h"

namespace VOK
{
namespace
{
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
} // namespace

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

void PluginProcessor::rescanDevices()
{
    auto& state = apvts.state;
    const auto serial = state[IDs::SERIAL].toString();

    if (serial.isNotEmpty())
        setSavedSerial (serial);

    lastReconnectMs = noStartYet;
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    state.setProperty (IDs::DEVICE_PORT, 0, nullptr);
    state.setProperty (IDs::CONNECTION, false, nullptr);

    // A search may still be running; the user asked for a new one, so it starts beside it.
    reconnectInFlight = false;
    kickReconnect();
}

void PluginProcessor::runDiscoverySweep()
{
    if (shuttingDown || discoveryInFlight.exchange (true))
        return;

    threadPool.addJob ([this] {
        if (broadcast != nullptr)
            broadcast->broadcastToAllInterfaces();

        discoveryInFlight = false;
    });
}

void PluginProcessor::attemptReconnect()
{
    ReconnectionSearch search (*deviceFinder, *tcpIp, *broadcast, *stateMirror, shuttingDown,
                               [this] { return getSavedSerial(); });
    const auto target = search.run();

    if (! target)
    {
        // Whatever a sweep heard on the way, nothing is linked: the schedule keeps searching.
        if (! shuttingDown)
            deviceFinder->publishProperty (IDs::CONNECTION, false);

        reconnectInFlight = false;
        return;
    }

    postToMessageThread (*this, [result = *target] (PluginProcessor& processor) {
        processor.applyReconnectResult (result.address, result.serial, result.port);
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
    const int httpPort = static_cast<int> (apvts.state.getProperty (IDs::HTTP_PORT, defaultHttpPort));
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

    if (tcpIp->checkSocketConnection (address) != probeAnswered)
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

void PluginProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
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
    if (tcpIp->answersAnyOfThreeProbes (stateMirror->deviceIp()))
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
} // namespace VOK
