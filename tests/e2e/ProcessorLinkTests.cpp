/*
 * End-to-end tests that run a real plug-in processor against simulated devices on the network and
 * judge it only by what can be observed: its state tree, its parameters, and the device's own
 * records of knobs, requests and log events. Each test opens SimDeviceControl handles, makes a
 * processor, then pumps the message loop with pumpUntil or pumpFor until a condition holds or a
 * deadline passes. The NetworkNeeds statics tie a test-name pattern to a count that matches the
 * devices those tests open, and in one case to start options for the device. The helpers below
 * read root properties and parameters, and record host notifications and property histories, so a
 * test can check what happened along the way and not only the end state.
 */
#include "e2e/LinkFixture.h"
#include "support/ProcessorInternals.h"

#include "vok_ids.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qvktest;
namespace IDs = VOK::IDs;

namespace
{
// A root property read as a bool; if the property is absent, the result is false.
bool flag (const VOK::PluginProcessor& processor, const juce::Identifier& id)
{
    return static_cast<bool> (processor.apvts.state.getProperty (id, false));
}

// The property as text; an absent property reads as an empty string.
juce::String text (const VOK::PluginProcessor& processor, const juce::Identifier& id)
{
    return processor.apvts.state[id].toString();
}

// The parameter's plain value in its own range, not the 0..1 form, so tests compare it with
// numbers such as 100.0f. The ID must name an existing parameter.
float value (const VOK::PluginProcessor& processor, const char* parameterID)
{
    return processor.apvts.getRawParameterValue (parameterID)->load();
}

// Paired, and the search that paired has settled: a sweep on the search's way writes CONNECTION and
// the address before the search's result is taken, and taking it starts the handshake anew.
bool isPairedWith (const VOK::PluginProcessor& processor, const SimDeviceControl& device)
{
    return flag (processor, IDs::CONNECTION) && flag (processor, IDs::UDP_CONNECTED)
           && text (processor, IDs::DEVICE_IP) == juce::String (device.ip())
           && ! ProcessorInternals::reconnectInFlight (processor).load();
}

// Records what the host would see of the processor's parameters: values and change gestures.
struct HostView : juce::AudioProcessorListener
{
    // Each change records whether a gesture was open for that index at that moment, so a test can
    // check that changes coming from the device are wrapped in begin and end.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        changes.add ({ index, openGestures.contains (index) });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        // A second begin for an open index adds nothing, so a single end closes it.
        openGestures.addIfNotAlreadyThere (index);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        openGestures.removeFirstMatchingValue (index);
    }

    struct Change
    {
        int index;
        bool insideGesture;
    };
    // Every change notification, in the order the host would receive them.
    juce::Array<Change> changes;
    // Indexes whose gesture has begun and not yet ended; this is empty once every gesture is
    // closed.
    juce::Array<int> openGestures;
};

// Every value one root property of the state takes while it is watched, in order.
struct PropertyHistory : juce::ValueTree::Listener
{
    // The listener is attached from construction until destruction, so a history declared before
    // pumping catches every write made during pairing.
    PropertyHistory (juce::ValueTree& stateToWatch, const juce::Identifier& propertyToWatch)
        : state (stateToWatch), property (propertyToWatch)
    {
        state.addListener (this);
    }

    ~PropertyHistory() override { state.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& id) override
    {
        // A listener on the root also hears changes to child properties, so a write is recorded
        // only when it is made to the root itself.
        if (id == property && tree == state)
            values.add (tree[id]);
    }

    // Values that are not strings, such as the 0 or 1 of a flag, never match.
    bool tookText (const juce::String& wanted) const
    {
        return std::any_of (values.begin(), values.end(),
                            [&] (const juce::var& v) { return v.isString() && v.toString() == wanted; });
    }

    // A reference: the watched tree must outlive this history.
    juce::ValueTree& state;
    const juce::Identifier property;
    juce::Array<juce::var> values;
};

// Single-device pairing gets this many milliseconds; tests with three devices or two instances add
// 4000.
constexpr int pairingDeadlineMs = 6000;
} // namespace

static const qvktest::NetworkNeeds pairingNeeds ("Pairing.*", 1);

TEST (Pairing, FindsTheDeviceLearnsItsStateAndSendsChanges)
{
    // The knobs are set before the processor exists, so they are already in the device's first
    // report.
    const SimDeviceControl device (0);
    device.command ("set knob 1 100");
    device.command ("set knob 0 1");

    // Timing starts before construction, so the printed figure includes construction.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto processor = makeProcessor();

    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs));
    std::cout << "paired after " << (juce::Time::getMillisecondCounterHiRes() - start) << " ms" << std::endl;

    EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (device.serial()));
    EXPECT_EQ ((int)processor->apvts.state[IDs::DEVICE_PORT], device.streamPort());

    // The device initialises the parameters: its first complete report ends the handshake.
    ASSERT_TRUE (pumpUntil ([&] { return ! flag (*processor, IDs::PLUGIN_INIT); }, 3000));
    EXPECT_FLOAT_EQ (value (*processor, "1"), 100.0f);
    EXPECT_FLOAT_EQ (value (*processor, "0"), 1.0f);

    // From now on local changes go to the device.
    auto* size = processor->apvts.getParameter ("3");
    // setValueNotifyingHost takes a 0..1 value, so 42.5 is first mapped into the parameter's
    // range, as a host edit would be.
    size->setValueNotifyingHost (size->convertTo0to1 (42.5f));
    ASSERT_TRUE (pumpUntil (
        [&] {
            const auto knobs = device.knobs();
            // The device reports eight knobs; the check waits until index 3 holds 42.5 exactly.
            return knobs.size() == 8 && knobs[3] == 42.5;
        },
        3000))
        << device.command ("get knobs");
    EXPECT_FLOAT_EQ (value (*processor, "3"), 42.5f)
        << "the device's report of a knob it does not override changes nothing";
}

static const qvktest::NetworkNeeds storedSerialAmongSeveral ("Pairing.PrefersTheStoredSerialAmongSeveralDevices", 3);
TEST (Pairing, PrefersTheStoredSerialAmongSeveralDevices)
{
    // The wanted device is the third of the three the test needs; the other two are also present
    // on the network.
    const SimDeviceControl wanted (2);
    auto processor = makeProcessor();
    // The serial is stored before any pumping, so the very first search already knows which device
    // to prefer.
    processor->setSavedSerial (wanted.serial());

    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, wanted); }, pairingDeadlineMs + 4000))
        << text (*processor, IDs::DEVICE_IP);
    EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (wanted.serial()));
    // DEVICE_IP_LIST holds one child per device that was heard, here all three, even though only
    // one was chosen.
    EXPECT_EQ (processor->apvts.state.getChildWithName (IDs::DEVICE_IP_LIST).getNumChildren(), 3);
}

// A device that never answers discovery but announces itself every 200 ms to the plug-in's address.
static const qvktest::NetworkNeeds
    deviceThatOnlyAnnounces ("Pairing.ListensForTheDeviceWhenNothingAnswersDiscovery", 1,
                             "--fault no-discovery --hello-interval-ms 200 --hello-to 192.0.2.1");
TEST (Pairing, ListensForTheDeviceWhenNothingAnswersDiscovery)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();

    // Discovery is off on the device (a start fault); it only sends to UDP port 50002.
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, 15000));
    EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (device.serial()));
}

static const qvktest::NetworkNeeds
    deadHttpBesideWorking ("Pairing.ADeviceWhoseHttpSideIsDeadDoesNotKeepAWorkingOneFromPairing", 2);
TEST (Pairing, ADeviceWhoseHttpSideIsDeadDoesNotKeepAWorkingOneFromPairing)
{
    // The same two devices serve every case: dead gets a new fault each time, and working stays
    // healthy.
    const SimDeviceControl dead (0), working (1);

    struct Case
    {
        const char* deadFault;
        bool savedSerialIsTheDeadOnes;
    };
    // Two ways for the HTTP side to fail, refused and silent, both with no saved serial; then a
    // saved serial that names the dead device.
    const Case cases[] = {
        { "fault refuse-tcp on", false },
        { "fault silent-tcp on", false },
        { "fault refuse-tcp on", true }, // the device of the project is gone; another one is there
    };

    for (const auto& c : cases)
    {
        // Reset clears the previous case's fault, so each case starts with only its own fault
        // active.
        commandOk (dead, "reset");
        commandOk (dead, c.deadFault);
        commandOk (working, "fault discovery-delay 200"); // the dead device answers discovery first

        // A fresh processor for each case, so no pairing from an earlier case carries over.
        auto processor = makeProcessor();
        processor->setSavedSerial (c.savedSerialIsTheDeadOnes ? juce::String (dead.serial()) : juce::String());
        const PropertyHistory serials (processor->apvts.state, IDs::SERIAL);

        EXPECT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, working); }, 15000))
            << c.deadFault << " paired with: " << text (*processor, IDs::DEVICE_IP);
        EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (working.serial())) << c.deadFault;
        // The text "Error" must never appear in SERIAL, not even as a passing value.
        EXPECT_FALSE (serials.tookText ("Error")) << c.deadFault;
    }
}

TEST (Pairing, ADeviceThatOnlyAnswersDiscoveryLeavesThePluginSearching)
{
    const SimDeviceControl device (0);
    // The device answers discovery but refuses TCP, so a sweep can hear it while the probe that
    // would take it fails.
    commandOk (device, "fault refuse-tcp on");
    auto processor = makeProcessor();
    const PropertyHistory connection (processor->apvts.state, IDs::CONNECTION);

    // The device must first have seen a discovery request; only then is the end of the search
    // meaningful.
    ASSERT_TRUE (pumpUntil ([&] { return discoveryRequestsSeen (device) >= 1; }, 5000)) << "no search swept";
    // reconnectInFlight going false marks the moment the search's result has been applied.
    ASSERT_TRUE (pumpUntil ([&] { return ! ProcessorInternals::reconnectInFlight (*processor); }, 10000))
        << "the search did not end";
    // A short extra pump lets any write that follows the result land before the checks.
    pumpFor (100);

    // CONNECTION took the value 1 at some point, written by the sweep that heard the device.
    EXPECT_TRUE (connection.values.contains (juce::var (1))) << "the sweep heard the device";
    EXPECT_FALSE (flag (*processor, IDs::CONNECTION)) << "no device was paired, so the schedule must keep searching";
}

static const qvktest::NetworkNeeds linkNeeds ("Link.*", 1);

TEST (Link, ASearchResultIsALinkOnlyWhenTheDeviceAnswersTheProbeThatTakesIt)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    // With the timer stopped, reconnectInFlight and CONNECTION change only through the calls made
    // below.
    processor->stopTimer(); // no searches of its own: the results below are the only ones

    struct Case
    {
        const char* fault;
        bool linked;
    };
    // The device went away between the search's last request and the result's turn.
    const Case cases[] = { { "fault refuse-tcp on", false }, { "fault refuse-tcp off", true } };

    // The refuse fault stays on the device until the second case turns it off, so the cases run in
    // this order.
    for (const auto& c : cases)
    {
        commandOk (device, c.fault);
        // Set by hand because no real search is running; both cases expect applyReconnectResult to
        // clear it.
        ProcessorInternals::reconnectInFlight (*processor) = true; // held by a search until its result is applied
        // The result names the device's address, serial and stream port, as a finished search
        // would.
        processor->applyReconnectResult (device.ip(), device.serial(), device.streamPort());

        // CONNECTION follows the probe's outcome, while DEVICE_IP is taken in both cases.
        EXPECT_EQ (processor->apvts.state[IDs::CONNECTION], juce::var (c.linked)) << c.fault;
        EXPECT_EQ (text (*processor, IDs::DEVICE_IP), juce::String (device.ip())) << c.fault;
        EXPECT_FALSE (flag (*processor, IDs::DEVICE_FINDER_SEARCHING)) << c.fault;
        EXPECT_FALSE (ProcessorInternals::reconnectInFlight (*processor).load()) << c.fault;
    }
}

TEST (Link, HeartbeatLossWhileTheDeviceStillAnswersKeepsTheDevice)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs));

    // Only the UDP stream stops; the device's HTTP side keeps answering.
    device.command ("fault stop-stream on");
    const auto stopped = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return ! flag (*processor, IDs::UDP_CONNECTED); }, 5000));
    const auto detectedAfter = juce::Time::getMillisecondCounterHiRes() - stopped;

    // A lower bound, so a heartbeat loss reported too early fails the test.
    EXPECT_GE (detectedAfter, 2800.0);
    EXPECT_EQ (text (*processor, IDs::UDP_CONNECTION_REASON), "Heartbeat timeout");

    // The pump gives a reconnect decision time to happen before CONNECTION is checked.
    pumpFor (500);
    EXPECT_TRUE (flag (*processor, IDs::CONNECTION)) << "the device still answers on its HTTP port";

    // Once the stream resumes, the link must come back with its reason changed back.
    device.command ("fault stop-stream off");
    ASSERT_TRUE (pumpUntil ([&] { return flag (*processor, IDs::UDP_CONNECTED); }, 3000));
    EXPECT_EQ (text (*processor, IDs::UDP_CONNECTION_REASON), "Receiving data");
}

TEST (Link, ASilentDeviceIsGivenUpAndFoundAgainWhenItComesBack)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs));

    // The device goes away: no stream, no HTTP, no discovery answers.
    device.command ("fault no-discovery on");
    device.command ("fault refuse-tcp on");
    device.command ("fault stop-stream on");

    // On failure the whole state is dumped as XML.
    ASSERT_TRUE (pumpUntil ([&] { return ! flag (*processor, IDs::CONNECTION); }, 8000))
        << processor->apvts.state.toXmlString();
    EXPECT_TRUE (flag (*processor, IDs::DEVICE_FINDER_SEARCHING) || ! flag (*processor, IDs::CONNECTION));

    // It restarts.
    device.command ("fault no-discovery off");
    device.command ("fault refuse-tcp off");
    device.command ("fault stop-stream off");

    // The deadline covers both noticing the device again and a full new handshake.
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, 15000));
}

TEST (Link, FollowsTheDeviceToANewAddress)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs));

    // rfind with position 0 tests whether the reply starts with "ok".
    ASSERT_EQ (device.command ("move 192.0.2.50").rfind ("ok", 0), 0u);

    // All three properties must hold at once: the new address, the HTTP link and the UDP link.
    ASSERT_TRUE (pumpUntil (
        [&] {
            return text (*processor, IDs::DEVICE_IP) == "192.0.2.50" && flag (*processor, IDs::CONNECTION)
                   && flag (*processor, IDs::UDP_CONNECTED);
        },
        25000))
        << text (*processor, IDs::DEVICE_IP);
    EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (device.serial()));
}

// Two instances in one process (a second or duplicated track) pair with the same device and so
// listen on the same state port: each follows the device with its own link, and one that goes
// leaves the other listening.
TEST (Link, TwoInstancesPairedWithOneDeviceBothFollowIt)
{
    const SimDeviceControl device (0);
    auto first = makeProcessor();
    auto second = makeProcessor();
    // Both instances must be paired at once, not one after the other.
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*first, device) && isPairedWith (*second, device); },
                            pairingDeadlineMs + 4000))
        << text (*first, IDs::DEVICE_IP) << " / " << text (*second, IDs::DEVICE_IP);
    // Both handshakes over: an instance still in its handshake takes the device's values without
    // sending them back, and each echo is counted below.
    ASSERT_TRUE (
        pumpUntil ([&] { return ! flag (*first, IDs::PLUGIN_INIT) && ! flag (*second, IDs::PLUGIN_INIT); }, 5000));

    // The device's user takes over Size.
    device.command ("set override 3 1");
    // The override is set first, so the knob value that follows is one the instances must take.
    device.command ("set knob 3 200");
    // Both instances must show the device's value, each through its own link.
    EXPECT_TRUE (pumpUntil ([&] { return value (*first, "3") == 200.0f && value (*second, "3") == 200.0f; }, 3000))
        << value (*first, "3") << " / " << value (*second, "3");

    // Each instance sends the value it took back to the device; once those echoes are in, the
    // device's next move is the last word.
    ASSERT_TRUE (pumpUntil ([&] { return device.countHttpRequests ("/knob?3/200") == 2; }, 2000))
        << device.countHttpRequests ("/knob?3/200");

    // Destroying one instance must not close the port the other still listens on.
    second.reset();
    device.command ("set knob 3 100");
    // The first instance still follows the device after the second has gone.
    EXPECT_TRUE (pumpUntil ([&] { return value (*first, "3") == 100.0f; }, 3000)) << value (*first, "3");
    EXPECT_TRUE (flag (*first, IDs::UDP_CONNECTED));
}

static const qvktest::NetworkNeeds handshakeNeeds ("Handshake.*", 1);

TEST (Handshake, TheHostSeesDeviceValuesOnlyWhileOverriddenAndInsideGestures)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    // Registered before pairing, so every notification from the handshake onward is recorded.
    HostView host;
    processor->addListener (&host);

    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device) && ! flag (*processor, IDs::PLUGIN_INIT); },
                            pairingDeadlineMs));
    // The host reports changes by parameter index, so parameter "2" is looked up by its index.
    const auto preDelayIndex = processor->apvts.getParameter ("2")->getParameterIndex();

    device.command ("set knob 2 77");
    // The pump gives the device's report time to arrive and be ignored.
    pumpFor (600);
    EXPECT_FLOAT_EQ (value (*processor, "2"), 0.0f) << "not overridden: the plug-in's value stands";

    // Only changes from the override onward are judged.
    host.changes.clear();
    device.command ("set override 2 1");
    ASSERT_TRUE (pumpUntil ([&] { return value (*processor, "2") == 77.0f; }, 3000));

    // The override flag lives in a MANUAL_OVERRIDE child of the parameter's node, the one whose
    // "id" is "2".
    const auto overrideChild =
        processor->apvts.state.getChildWithProperty ("id", "2").getChildWithName (IDs::MANUAL_OVERRIDE);
    EXPECT_TRUE (static_cast<bool> (overrideChild[IDs::MANUAL_OVERRIDE]));

    ASSERT_FALSE (host.changes.isEmpty());
    // Only changes to parameter "2" are required to fall inside a gesture; changes to other
    // indexes are not checked.
    for (const auto& change : host.changes)
    {
        if (change.index == preDelayIndex)
        {
            EXPECT_TRUE (change.insideGesture);
        }
    }

    // Every gesture that was begun was also ended.
    EXPECT_TRUE (host.openGestures.isEmpty());
    processor->removeListener (&host);
}

static const qvktest::NetworkNeeds deleteBeforeFirstTick ("Shutdown.DeletingBeforeTheFirstTickSendsNothing", 1);

TEST (Shutdown, DeletingBeforeTheFirstTickSendsNothing)
{
    const SimDeviceControl device (0);
    // Log entries before this index belong to earlier activity and are skipped below.
    const auto logBefore = device.readLog().size();

    auto processor = makeProcessor();
    // The pump is shorter than the time before the first tick would search.
    pumpFor (300);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    // Destruction must return within a second.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);

    pumpFor (1500); // past the moment the first tick would have searched
    const auto log = device.readLog();

    for (size_t i = logBefore; i < log.size(); ++i)
    {
        const auto event = SimDeviceControl::jsonStringField (log[i], "event");
        // Other kinds of log event are allowed; only received datagrams and HTTP requests count as
        // sending.
        EXPECT_TRUE (event != "udp-recv" && event != "http-request") << log[i];
    }
}
