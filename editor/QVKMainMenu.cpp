/*
 * Reads the found devices from the state tree and turns them into the main menu and its device
 * items, and checks the text of addresses. Device item ids count up from firstDeviceId in list
 * order, so the index in the list is the id minus firstDeviceId.
 */
#include "QVKMainMenu.h"

#include "vok_ids.h"

namespace MainMenu
{
namespace
{
const juce::String addressCharacters { "0123456789." };
} // namespace

DeviceList listDevices (const juce::ValueTree& deviceIpList)
{
    DeviceList devices;

    // A child without an address or serial gives an empty string for it.
    for (const auto& child : deviceIpList)
    {
        if (static_cast<int> (devices.size()) == mostDeviceItems)
            break;

        devices.emplace_back (child[VOK::IDs::DEVICE_IP].toString(), child[VOK::IDs::SERIAL].toString());
    }

    return devices;
}

std::unique_ptr<juce::PopupMenu> build (const DeviceList& devices, bool greenChosen)
{
    auto menu = std::make_unique<juce::PopupMenu>();
    menu->addItem (showAddressId, "ShowIP");
    menu->addItem (deviceWebPageId, "Website");
    menu->addItem (productPageId, "Check for available Updates");

    juce::PopupMenu deviceMenu;

    for (size_t i = 0; i < devices.size(); ++i)
        deviceMenu.addItem (firstDeviceId + static_cast<int> (i), devices[i].first);

    menu->addSubMenu ("Change Device", deviceMenu);
    menu->addItem (switchPictureId, greenChosen ? "Switch to Blue Device" : "Switch to Green Device");
    menu->addItem (aboutId, "About Us");
    menu->addItem (manualAddressId, "Set IP Manually");
    menu->addItem (rescanId, "Rescan Devices");
    return menu;
}

bool isAcceptedAddress (const juce::String& text)
{
    return isDigitsAndDots (text) && text.matchesWildcard ("*.*.*.*", true);
}

bool isDigitsAndDots (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly (addressCharacters);
}
} // namespace MainMenu
