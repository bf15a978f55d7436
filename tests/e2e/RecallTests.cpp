/*
 * End-to-end tests of what a restored project does once it meets a device: either the project's
 * values are sent to the device as a single request, or the device's next report sets the
 * parameters and nothing is sent. projectBlock builds a state block with a throwaway processor;
 * each test feeds that block to setStateInformation on a fresh or already linked processor, pumps
 * the message loop, and then checks the device's recorded /knob? requests, the parameters and
 * PLUGIN_INIT. Restores are run from the message thread and from a separate thread. The last test
 * checks the device list written to the settings file when the state is saved.
 */
#include "e2e/LinkFixture.h"

#include "HostState.h"
#include "vok_ids.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qvktest;
namespace IDs = VOK::IDs;

namespace
{
// A project saved with these values (the seven float parameters raised by floatOffset) and, when
// given, the serial of the device it was made with.
juce::MemoryBlock projectBlock (const juce::String& serial, float floatOffset = 0.0f)
{
    // The source processor is never pumped; it exists only to produce a state block and is
    // destroyed on return.
    auto source = makeProcessor();
    const std::pair<const char*, float> values[] = { { "0", 1.0f },  { "1", 11.5f }, { "2", 22.0f }, { "3", 33.0f },
                                                     { "4", 44.0f }, { "5", 55.0f }, { "6", 66.0f }, { "7", 77.0f } };

    // setValueNotifyingHost takes a 0..1 value, so each raw value is first mapped into its
    // parameter's range.
    for (const auto& [id, raw] : values)
    {
        auto* parameter = source->apvts.getParameter (id);
        const auto isBypass = juce::String (id) == "0";
        // The offset is never applied to "0"; with offset 100, "1" becomes 111.5 while "0" stays
        // at 1.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (isBypass ? raw : raw + floatOffset));
    }

    // With an empty serial, SERIAL is left as the fresh processor has it.
    if (serial.isNotEmpty())
        source->apvts.state.setProperty (IDs::SERIAL, serial, nullptr);

    juce::MemoryBlock block;
    source->getStateInformation (block);
    return block;
}

// Unlike isPairedWith in the other test file, this check does not wait for a search to settle.
bool paired (const VOK::PluginProcessor& processor, const SimDeviceControl& device)
{
    return static_cast<bool> (processor.apvts.state[IDs::CONNECTION])
           && static_cast<bool> (processor.apvts.state[IDs::UDP_CONNECTED])
           && processor.apvts.state[IDs::DEVICE_IP].toString() == juce::String (device.ip());
}

float value (const VOK::PluginProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// The one request that carries the whole project: id and value pairs in order, with whole numbers
// written without decimals. For example, id 2 with value 22 gives "2/22".
const std::string projectRequest = "/knob?0/1/1/11.5/2/22/3/33/4/44/5/55/6/66/7/77";
} // namespace

static const qvktest::NetworkNeeds recallNeeds ("Recall.*", 1);
static const qvktest::NetworkNeeds projectWithSerial ("Recall.AProjectWithASerialSendsItsValuesOnceToThatDevice", 2);

TEST (Recall, AProjectWithASerialSendsItsValuesOnceToThatDevice)
{
    // Two devices, so the test can show that the project goes only to the device whose serial it
    // carries.
    const SimDeviceControl other (0), wanted (1);
    const auto block = projectBlock (wanted.serial());

    auto processor = makeProcessor();
    // The state is restored before any pumping, so the serial is known before the first search.
    processor->setStateInformation (block.getData(), (int)block.getSize());

    ASSERT_TRUE (pumpUntil ([&] { return paired (*processor, wanted); }, 12000))
        << processor->apvts.state[IDs::DEVICE_IP].toString();
    ASSERT_TRUE (pumpUntil ([&] { return wanted.countHttpRequests ("/knob?") >= 1; }, 2000));
    // Extra time for a second request to turn up if one were coming.
    pumpFor (1500);

    EXPECT_EQ (wanted.httpRequestPaths ("/knob?"), std::vector<std::string> { projectRequest });
    EXPECT_EQ (other.countHttpRequests ("/knob?"), 0u);
    // The project's value must survive the device's later reports.
    EXPECT_FLOAT_EQ (value (*processor, "1"), 11.5f) << "the device's reports do not undo the project";
    EXPECT_FLOAT_EQ (value (*processor, "7"), 77.0f);
    EXPECT_FALSE ((bool)processor->apvts.state[IDs::PLUGIN_INIT]);
}

TEST (Recall, AProjectFromAnotherDeviceRecallsTheDeviceFound)
{
    const SimDeviceControl device (0);
    // A serial that no device present has.
    const auto block = projectBlock ("SOLDLONGAGO");

    auto processor = makeProcessor();
    processor->setStateInformation (block.getData(), (int)block.getSize());

    ASSERT_TRUE (
        pumpUntil ([&] { return paired (*processor, device) && device.countHttpRequests ("/knob?") >= 1; }, 12000));
    pumpFor (1000);
    // The device that was found still receives the project, exactly once.
    EXPECT_EQ (device.httpRequestPaths ("/knob?"), std::vector<std::string> { projectRequest });
}

TEST (Recall, AProjectWithoutASerialLetsTheDeviceSetTheParameters)
{
    const SimDeviceControl device (0);
    device.command ("set knob 1 100");
    const auto block = projectBlock ({});

    auto processor = makeProcessor();
    processor->setStateInformation (block.getData(), (int)block.getSize());
    // The restore sets the parameters at once, before any device has been heard.
    EXPECT_FLOAT_EQ (value (*processor, "1"), 11.5f);

    ASSERT_TRUE (pumpUntil (
        [&] { return paired (*processor, device) && ! (bool)processor->apvts.state[IDs::PLUGIN_INIT]; }, 8000));
    EXPECT_FLOAT_EQ (value (*processor, "1"), 100.0f);
    // Parameter "5" takes the device's value, which was never set, in place of the project's 55.
    EXPECT_FLOAT_EQ (value (*processor, "5"), 0.0f);
    EXPECT_EQ (device.countHttpRequests ("/knob?"), 0u);
}

TEST (Recall, ARestoreWhileLinkedWithoutASerialWaitsForTheDevicesNextReport)
{
    const SimDeviceControl device (0);
    device.command ("set knob 3 200");
    auto processor = makeProcessor();
    ASSERT_TRUE (pumpUntil (
        [&] { return paired (*processor, device) && ! (bool)processor->apvts.state[IDs::PLUGIN_INIT]; }, 8000));

    const auto block = projectBlock ({});
    processor->setStateInformation (block.getData(), (int)block.getSize());

    // The device is confirmed, so it initialises the parameters again with its next report, even
    // though that report repeats the last one.
    ASSERT_TRUE (pumpUntil (
        [&] { return ! (bool)processor->apvts.state[IDs::PLUGIN_INIT] && value (*processor, "3") == 200.0f; }, 3000));
    EXPECT_EQ (device.countHttpRequests ("/knob?"), 0u);
}

TEST (Recall, ARestoreWithASerialWhileLinkedSendsTheProjectOnceWithinFiveSeconds)
{
    const SimDeviceControl device (0);
    device.command ("set knob 2 200");
    auto processor = makeProcessor();
    ASSERT_TRUE (pumpUntil (
        [&] { return paired (*processor, device) && ! (bool)processor->apvts.state[IDs::PLUGIN_INIT]; }, 8000));

    constexpr int restoreDeadlineMs = 5000;

    // Hosts restore on the message thread or on one of their own; each restore sends its project
    // once. The second project differs from the first, so its values change the parameters again.
    struct Restore
    {
        bool fromAHostThread;
        float floatOffset;
        const char* request;
    };
    // The second restore uses offset 100, so its request differs from the first: for example, "1"
    // gives "1/111.5".
    const Restore restores[] = {
        { false, 0.0f, "/knob?0/1/1/11.5/2/22/3/33/4/44/5/55/6/66/7/77" },
        { true, 100.0f, "/knob?0/1/1/111.5/2/122/3/133/4/144/5/155/6/166/7/177" },
    };

    for (const auto& restore : restores)
    {
        const auto block = projectBlock (device.serial(), restore.floatOffset);
        const auto requestsBefore = device.countHttpRequests ("/knob?");
        const auto restoreStart = juce::Time::getMillisecondCounter();

        if (restore.fromAHostThread)
        {
            // The flag lets the message loop be pumped while the restore runs, so a restore that
            // waits on the message thread can still finish.
            std::atomic<bool> restored { false };
            std::thread host ([&] {
                processor->setStateInformation (block.getData(), (int)block.getSize());
                restored = true;
            });
            pumpUntil ([&] { return restored.load(); }, restoreDeadlineMs);
            host.join();
        }
        else
        {
            processor->setStateInformation (block.getData(), (int)block.getSize());
        }

        // The time already spent is deducted, so the whole 5000 ms is counted from the start of
        // the restore.
        const auto elapsedMs = static_cast<int> (juce::Time::getMillisecondCounter() - restoreStart);
        ASSERT_TRUE (pumpUntil ([&] { return device.countHttpRequests ("/knob?") > requestsBefore; },
                                restoreDeadlineMs - elapsedMs))
            << restore.request;

        // Time for a second request to turn up if one were coming: the device's reports and the
        // schedule go on meanwhile.
        pumpFor (2000);
        const auto paths = device.httpRequestPaths ("/knob?");
        // Exactly one new request for each restore.
        ASSERT_EQ (paths.size(), requestsBefore + 1) << restore.request;
        EXPECT_EQ (paths.back(), restore.request);
    }

    // The device ends up holding the second project's values.
    EXPECT_EQ (device.knobs(), (std::vector<double> { 1, 111.5, 122, 133, 144, 155, 166, 177 }));
    // The device was set to 200 for this knob, yet the project's value still stands.
    EXPECT_FLOAT_EQ (value (*processor, "2"), 122.0f) << "the device's reports do not undo the project";
    EXPECT_FALSE ((bool)processor->apvts.state[IDs::PLUGIN_INIT]);
}

static const qvktest::NetworkNeeds twoKnownDevicesSaved ("Recall.SavingWithTwoKnownDevicesListsBothInTheSettingsFile",
                                                         2);
TEST (Recall, SavingWithTwoKnownDevicesListsBothInTheSettingsFile)
{
    const SimDeviceControl first (0), second (1);
    auto processor = makeProcessor();

    // Two entries in the list means both devices have been heard.
    ASSERT_TRUE (pumpUntil (
        [&] { return processor->apvts.state.getChildWithName (IDs::DEVICE_IP_LIST).getNumChildren() == 2; }, 10000));

    juce::MemoryBlock block;
    // Saving the state is the step the test relies on to write the settings file read below.
    processor->getStateInformation (block);

    const auto file =
        juce::File (processor->apvts.state[IDs::APPDATA_PATH].toString()).getChildFile ("device_settings.xml");
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    auto* list = xml->getChildByName ("DEVICE_IP_LIST");
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->getNumChildElements(), 2);

    juce::StringArray serials;
    for (auto* entry : list->getChildIterator())
        serials.add (entry->getStringAttribute ("SERIAL"));
    // The serials are sorted before comparison; the expected array assumes the first device's
    // serial sorts before the second's.
    serials.sort (false);
    EXPECT_EQ (serials, juce::StringArray (juce::String (first.serial()), juce::String (second.serial())));
}
