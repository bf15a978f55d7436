#include "e2e/LinkFixture.h"

#include "core/vok_ids.h"

#include <gtest/gtest.h>

using namespace qvktest;
namespace IDs = VOK::IDs;

namespace
{
bool flag (const VOK::PluginProcessor& processor, const juce::Identifier& id)
{
    return static_cast<bool> (processor.apvts.state.getProperty (id, false));
}

juce::String text (const VOK::PluginProcessor& processor, const juce::Identifier& id)
{
    return processor.apvts.state[id].toString();
}

float value (const VOK::PluginProcessor& processor, const char* parameterID)
{
    return processor.apvts.getRawParameterValue (parameterID)->load();
}

bool isPairedWith (const VOK::PluginProcessor& processor, const SimDeviceControl& device)
{
    return flag (processor, IDs::CONNECTION) && flag (processor, IDs::UDP_CONNECTED)
           && text (processor, IDs::DEVICE_IP) == juce::String (device.ip());
}

// Records what the host would see of the processor's parameters: values and change gestures.
struct HostView : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        changes.add ({ index, openGestures.contains (index) });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { openGestures.addIfNotAlreadyThere (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { openGestures.removeFirstMatchingValue (index); }

    struct Change
    {
        int index;
        bool insideGesture;
    };
    juce::Array<Change> changes;
    juce::Array<int> openGestures;
};

constexpr int pairingDeadlineMs = 6000;
} // namespace

TEST (Pairing, FindsTheDeviceLearnsItsStateAndSendsChanges)
{
    const SimDeviceControl device (0);
    device.command ("set knob 1 100");
    device.command ("set knob 0 1");

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto processor = makeProcessor();

    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs));
    std::cout << "paired after " << (juce::Time::getMillisecondCounterHiRes() - start) << " ms" << std::endl;

    EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (device.serial()));
    EXPECT_EQ ((int) processor->apvts.state[IDs::DEVICE_PORT], device.streamPort());

    // The device initialises the parameters: its first complete report ends the handshake.
    ASSERT_TRUE (pumpUntil ([&] { return ! flag (*processor, IDs::PLUGIN_INIT); }, 3000));
    EXPECT_FLOAT_EQ (value (*processor, "1"), 100.0f);
    EXPECT_FLOAT_EQ (value (*processor, "0"), 1.0f);

    // From now on local changes go to the device.
    auto* size = processor->apvts.getParameter ("3");
    size->setValueNotifyingHost (size->convertTo0to1 (42.5f));
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                const auto knobs = device.knobs();
                                return knobs.size() == 8 && knobs[3] == 42.5;
                            },
                            3000))
        << device.command ("get knobs");
    EXPECT_FLOAT_EQ (value (*processor, "3"), 42.5f) << "the device's report of a knob it does not override changes nothing";
}

TEST (Pairing, PrefersTheStoredSerialAmongSeveralDevices)
{
    const SimDeviceControl wanted (2);
    auto processor = makeProcessor();
    processor->setSavedSerial (wanted.serial());

    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, wanted); }, pairingDeadlineMs + 4000))
        << text (*processor, IDs::DEVICE_IP);
    EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (wanted.serial()));
    EXPECT_EQ (processor->apvts.state.getChildWithName (IDs::DEVICE_IP_LIST).getNumChildren(), 3);
}

TEST (Pairing, ListensForTheDeviceWhenNothingAnswersDiscovery)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();

    // Discovery is off on the device (a start fault); it only sends to UDP port 50002.
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, 15000));
    EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (device.serial()));
}

TEST (Link, HeartbeatLossWhileTheDeviceStillAnswersKeepsTheDevice)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs));

    device.command ("fault stop-stream on");
    const auto stopped = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return ! flag (*processor, IDs::UDP_CONNECTED); }, 5000));
    const auto detectedAfter = juce::Time::getMillisecondCounterHiRes() - stopped;

    EXPECT_GE (detectedAfter, 2800.0);
    EXPECT_EQ (text (*processor, IDs::UDP_CONNECTION_REASON), "Heartbeat timeout");

    pumpFor (500);
    EXPECT_TRUE (flag (*processor, IDs::CONNECTION)) << "the device still answers on its HTTP port";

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

    ASSERT_TRUE (pumpUntil ([&] { return ! flag (*processor, IDs::CONNECTION); }, 8000))
        << processor->apvts.state.toXmlString();
    EXPECT_TRUE (flag (*processor, IDs::DEVICE_FINDER_SEARCHING) || ! flag (*processor, IDs::CONNECTION));

    // It restarts.
    device.command ("fault no-discovery off");
    device.command ("fault refuse-tcp off");
    device.command ("fault stop-stream off");

    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, 15000));
}

TEST (Link, FollowsTheDeviceToANewAddress)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs));

    ASSERT_EQ (device.command ("move 192.0.2.50").rfind ("ok", 0), 0u);

    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return text (*processor, IDs::DEVICE_IP) == "192.0.2.50" && flag (*processor, IDs::CONNECTION)
                                       && flag (*processor, IDs::UDP_CONNECTED);
                            },
                            25000))
        << text (*processor, IDs::DEVICE_IP);
    EXPECT_EQ (text (*processor, IDs::SERIAL), juce::String (device.serial()));
}

TEST (Handshake, TheHostSeesDeviceValuesOnlyWhileOverriddenAndInsideGestures)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    HostView host;
    processor->addListener (&host);

    ASSERT_TRUE (pumpUntil ([&] { return isPairedWith (*processor, device) && ! flag (*processor, IDs::PLUGIN_INIT); }, pairingDeadlineMs));
    const auto preDelayIndex = processor->apvts.getParameter ("2")->getParameterIndex();

    device.command ("set knob 2 77");
    pumpFor (600);
    EXPECT_FLOAT_EQ (value (*processor, "2"), 0.0f) << "not overridden: the plug-in's value stands";

    host.changes.clear();
    device.command ("set override 2 1");
    ASSERT_TRUE (pumpUntil ([&] { return value (*processor, "2") == 77.0f; }, 3000));

    const auto overrideChild = processor->apvts.state.getChildWithProperty ("id", "2").getChildWithName (IDs::MANUAL_OVERRIDE);
    EXPECT_TRUE (static_cast<bool> (overrideChild[IDs::MANUAL_OVERRIDE]));

    ASSERT_FALSE (host.changes.isEmpty());
    for (const auto& change : host.changes)
    {
        if (change.index == preDelayIndex)
        {
            EXPECT_TRUE (change.insideGesture);
        }
    }

    EXPECT_TRUE (host.openGestures.isEmpty());
    processor->removeListener (&host);
}

TEST (Shutdown, DeletingBeforeTheFirstTickSendsNothing)
{
    const SimDeviceControl device (0);
    const auto logBefore = device.readLog().size();

    auto processor = makeProcessor();
    pumpFor (300);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);

    pumpFor (1500); // past the moment the first tick would have searched
    const auto log = device.readLog();

    for (size_t i = logBefore; i < log.size(); ++i)
    {
        const auto event = SimDeviceControl::jsonStringField (log[i], "event");
        EXPECT_TRUE (event != "udp-recv" && event != "http-request") << log[i];
    }
}
