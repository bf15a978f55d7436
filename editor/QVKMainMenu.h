#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

// The main menu behind the front panel's menu button: its item ids, how it is built from the found
// devices, and the checks on addresses that the menu hands on.
namespace MainMenu
{
enum ItemId
{
    showAddressId = 1,
    deviceWebPageId = 2,
    productPageId = 3,
    aboutId = 5,
    manualAddressId = 6,
    firstDeviceId = 7,
    rescanId = 100,
    switchPictureId = 101
};

// Device items take the ids from firstDeviceId up; they must stay below the fixed ids that follow
// them, so a longer list is cut here. The discovery sweep keeps far fewer devices than this.
constexpr int mostDeviceItems = rescanId - firstDeviceId;
static_assert (firstDeviceId + mostDeviceItems - 1 < rescanId, "device item ids must not reach the fixed ids");

// The maker's product page, where updates are published.
inline constexpr const char* productPageUrl = "https://www.velmora-audio.com/quovanterklinsar";

using DeviceList = std::vector<std::pair<juce::String, juce::String>>;

// (address, serial) of each child of the device list tree, in tree order, at most mostDeviceItems.
DeviceList listDevices (const juce::ValueTree& deviceIpList);

// The whole menu: fixed items, the "Change Device" sub-menu from the list, the picture switch
// worded for the current style.
std::unique_ptr<juce::PopupMenu> build (const DeviceList& devices, bool greenChosen);

// What a user may type as an address: digits and dots with at least three dots. It is no full
// IPv4 check; whether a device answers there decides the rest.
bool isAcceptedAddress (const juce::String& text);

// An address that is safe to hand to the desktop's browser: the framework passes the page through a
// shell, so nothing but digits and dots may reach it.
bool isDigitsAndDots (const juce::String& text);
} // namespace MainMenu
