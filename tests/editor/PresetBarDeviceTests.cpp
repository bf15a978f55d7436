/*
 * A processor paired with a simulated device is waited on until it has connected and finished
 * initialising. A preset file is then written into a sub-folder and selected in the bar's list,
 * and the device's knob values are polled until they equal the preset's.
 */
#include "EditorTestSupport.h"
#include "vok_preset_bar.h"
#include "net/SimDeviceControl.h"
#include "support/NetworkTests.h"
#include "support/ProcessorFixture.h"

#include "vok_ids.h"

#include <gtest/gtest.h>

using namespace qvktest;

// A preset picked in the bar reaches the hardware: the processor, paired with a simulated device,
// sends every knob value the preset changed.
static const qvktest::NetworkNeeds presetBarDeviceNeeds ("PresetBarDevice.*", 1);

TEST (PresetBarDevice, PickingAPresetSendsItsValuesToTheDevice)
{
    const SimDeviceControl device (0);
    auto processor = makeProcessor();
    auto& state = processor->apvts.state;

    // The getProperty defaults make the wait strict: a missing UDP_CONNECTED counts as not
    // connected, a missing PLUGIN_INIT as still initialising.
    ASSERT_TRUE (pumpUntil (
        [&] {
            return static_cast<bool> (state.getProperty (VOK::IDs::UDP_CONNECTED, false))
                   && ! static_cast<bool> (state.getProperty (VOK::IDs::PLUGIN_INIT, true));
        },
        10000))
        << "paired and initialised by the device";

    auto& store = *processor->presetManager;
    store.presetsDirectory.getChildFile ("Rooms").createDirectory();
    store.presetsDirectory.getChildFile ("Rooms/Hall.fxb")
        .replaceWithText (
            "<QVK><PARAM id=\"0\" value=\"1\"/><PARAM id=\"1\" value=\"11\"/><PARAM id=\"2\" value=\"22\"/>"
            "<PARAM id=\"3\" value=\"33\"/><PARAM id=\"4\" value=\"44\"/><PARAM id=\"5\" value=\"55\"/>"
            "<PARAM id=\"6\" value=\"66\"/><PARAM id=\"7\" value=\"77\"/></QVK>");

    Gui::PresetPanel bar (store);
    bar.setBounds (0, 0, 1060, 38);
    auto& list = *findChildOfType<juce::ComboBox> (bar);
    // Hall is the only preset in the folder, so it gets id 1; the asynchronous notification means
    // the load happens inside the pumping below.
    list.setSelectedId (1, juce::sendNotificationAsync);

    const std::vector<double> expected { 1, 11, 22, 33, 44, 55, 66, 77 };
    // The device's answer to "get knobs" is requested and printed only when the wait fails.
    EXPECT_TRUE (pumpUntil ([&] { return device.knobs() == expected; }, 5000)) << device.command ("get knobs");
    EXPECT_EQ (list.getText(), "Hall");
    EXPECT_EQ (state[VOK::IDs::DEVICE_IP].toString(), juce::String (device.ip())) << "the link is kept";
}
