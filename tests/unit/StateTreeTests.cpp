/*
 * Tests the processor's state ValueTree as first built. It checks identifiers defined in separate
 * translation units, the names, order and types of the root properties, the order and defaults of
 * the PARAM children, and how a device address is mirrored. The two helpers return property names
 * and child types in tree order, so comparing them with a StringArray checks order as well as
 * content.
 */
#include "support/ProcessorFixture.h"

#include "vok_ids.h"

#include <gtest/gtest.h>

namespace qvktest
{
// Defined in another translation unit, with that unit's own copy of the identifier table.
void writeDeviceIpThroughOtherCopy (juce::ValueTree& tree, const juce::String& address);
} // namespace qvktest

namespace
{
// Lists property names by index, so the result follows the tree's insertion order.
juce::StringArray propertyNames (const juce::ValueTree& tree)
{
    juce::StringArray names;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.add (tree.getPropertyName (i).toString());

    return names;
}

juce::StringArray childTypes (const juce::ValueTree& tree)
{
    juce::StringArray types;

    for (const auto& child : tree)
        types.add (child.getType().toString());

    return types;
}
} // namespace

// A property written through another unit's copy of DEVICE_IP must be readable through this unit's
// copy.
TEST (StateTree, IdentifierCopiesOfDifferentUnitsAddressTheSameProperty)
{
    juce::ValueTree tree ("QVK");
    qvktest::writeDeviceIpThroughOtherCopy (tree, "192.0.2.7");

    EXPECT_EQ (tree[VOK::IDs::DEVICE_IP].toString(), "192.0.2.7");
}

// The identifier's stored text is the short "BRIGHTNESS_SCREEN_LED", which is the attribute name
// preset files use.
TEST (StateTree, BrightnessIsStoredUnderItsShortName)
{
    EXPECT_EQ (VOK::IDs::BRIGHTNESS_SCREEN_AND_LED.toString(), "BRIGHTNESS_SCREEN_LED");
    EXPECT_EQ (VOK::IDs::SLAVE_CONNECTED_IP.toString(), "SLAVE_CONNECTED_IP");
}

// Twelve root properties in fixed order with their types and defaults. The app data path is named
// but not created.
TEST (StateTree, InitialContentInOrder)
{
    auto processor = qvktest::makeProcessor();
    const auto& state = processor->apvts.state;

    EXPECT_EQ (state.getType().toString(), "QVK");
    EXPECT_EQ (propertyNames (state),
               juce::StringArray ({ "DEVICE_NAME", "PLUGIN_INIT", "MOUSE_DRAG", "APPDATA_PATH", "HTTP_PORT",
                                    "MANUAL_OVERRIDE", "BRIGHTNESS_SCREEN_LED", "DEVICE_FINDER_SEARCHING", "DEVICE_IP",
                                    "SLAVE_CONNECTED_IP", "DEVICE_PORT", "CONNECTION" }));

    EXPECT_EQ (state[VOK::IDs::DEVICE_NAME].toString(), "QVK");
    EXPECT_TRUE (state[VOK::IDs::PLUGIN_INIT].isBool() && (bool)state[VOK::IDs::PLUGIN_INIT]);
    EXPECT_TRUE (state[VOK::IDs::MOUSE_DRAG].isBool() && ! (bool)state[VOK::IDs::MOUSE_DRAG]);
    EXPECT_TRUE (state[VOK::IDs::MANUAL_OVERRIDE].isBool() && ! (bool)state[VOK::IDs::MANUAL_OVERRIDE]);
    EXPECT_TRUE (state[VOK::IDs::BRIGHTNESS_SCREEN_AND_LED].isDouble());
    EXPECT_DOUBLE_EQ ((double)state[VOK::IDs::BRIGHTNESS_SCREEN_AND_LED], 0.5);
    EXPECT_TRUE ((bool)state[VOK::IDs::DEVICE_FINDER_SEARCHING]);
    EXPECT_EQ (state[VOK::IDs::DEVICE_IP].toString(), "");
    EXPECT_EQ (state[VOK::IDs::SLAVE_CONNECTED_IP].toString(), "");
    EXPECT_TRUE (state[VOK::IDs::DEVICE_PORT].isInt() && (int)state[VOK::IDs::DEVICE_PORT] == 0);
    EXPECT_TRUE (state[VOK::IDs::CONNECTION].isBool() && ! (bool)state[VOK::IDs::CONNECTION]);

    const auto expectedAppData =
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Velmora/QVK");
    EXPECT_EQ (state[VOK::IDs::APPDATA_PATH].toString(), expectedAppData.getFullPathName());
    EXPECT_FALSE (expectedAppData.exists()) << "the folder is made when something is first written into it";

    // The nine PARAM nodes come first, then the empty device list and name array.
    EXPECT_EQ (childTypes (state), juce::StringArray ({ "PARAM", "PARAM", "PARAM", "PARAM", "PARAM", "PARAM", "PARAM",
                                                        "PARAM", "PARAM", "DEVICE_IP_LIST", "DNAME_ARRAY" }));
    EXPECT_EQ (state.getChildWithName (VOK::IDs::DEVICE_IP_LIST).getNumChildren(), 0);
    EXPECT_EQ (state.getChildWithName (VOK::IDs::DNAME_ARRAY).getNumChildren(), 0);
}

// Children stand in ascending id order, 0 to 7 and then the style parameter, unlike the host
// order. The style parameter defaults to 1 and the rest to 0.
TEST (StateTree, ParamChildrenStandInAscendingIdOrderWithTheirDefaults)
{
    auto processor = qvktest::makeProcessor();
    const auto& state = processor->apvts.state;

    const juce::StringArray expectedIds { "0", "1", "2", "3", "4", "5", "6", "7", "qvk_style_green" };

    for (int i = 0; i < expectedIds.size(); ++i)
    {
        const auto child = state.getChild (i);
        EXPECT_EQ (child.getType().toString(), "PARAM");
        EXPECT_EQ (child["id"].toString(), expectedIds[i]);
        EXPECT_DOUBLE_EQ ((double)child["value"], expectedIds[i] == "qvk_style_green" ? 1.0 : 0.0) << expectedIds[i];
        EXPECT_EQ (child.getNumChildren(), 0) << "no override child before a device report";
    }
}

TEST (StateTree, DeviceAddressIsMirroredIntoSlaveConnectedIp)
{
    auto processor = qvktest::makeProcessor();
    auto& state = processor->apvts.state;

    int notifications = 0;
    // Counts only SLAVE_CONNECTED_IP change notifications on the root.
    struct Counter : juce::ValueTree::Listener
    {
        explicit Counter (int& n) : count (n) {}
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override
        {
            count += (id == VOK::IDs::SLAVE_CONNECTED_IP) ? 1 : 0;
        }
        int& count;
    } counter (notifications);
    state.addListener (&counter);

    state.setProperty (VOK::IDs::DEVICE_IP, "192.0.2.9", nullptr);
    EXPECT_EQ (state[VOK::IDs::SLAVE_CONNECTED_IP].toString(), "192.0.2.9");
    EXPECT_EQ (notifications, 1);

    // Repeating the same address through the tree or through setIP must produce no second
    // notification.
    state.setProperty (VOK::IDs::DEVICE_IP, "192.0.2.9", nullptr);
    processor->tcpIp->setIP ("192.0.2.9");
    EXPECT_EQ (notifications, 1) << "equal values notify nobody";

    state.removeListener (&counter);
}
