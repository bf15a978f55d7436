/*
 * Carries out the main menu for one panel. show rebuilds the device list and the menu and opens
 * it; its result comes back later, and only if the panel still exists it goes through afterMenu to
 * handleResult. handleResult handles the fixed ids itself and maps any other id into the device
 * list kept from that show. Choosing a device and typing an address both end in takeAddress, which
 * gives the address to the processor, reports when no device answered and rebuilds the preset bar.
 */
#include "QVKMainMenuActions.h"

#include "PluginProcessor.h"
#include "QVKEditor.h"
#include "vok_about_us.h"
#include "vok_ids.h"

namespace MainMenu
{
namespace
{
constexpr int menuMinimumWidth = 150;
constexpr int returnKey = 13;
constexpr int escapeKey = 27;
// The dialog's field is created and later read under this one name.
const juce::String addressFieldName { "text" };
} // namespace

Actions::Actions (QVKEditor& panelToActOn, VOK::PluginProcessor& processor,
                  juce::AudioProcessorValueTreeState& parameterState)
    : panel (panelToActOn), processorRef (processor), apvts (parameterState), afterMenu (panelToActOn)
{
}

Actions::~Actions()
{
    menu.reset();
}

// The device list is replaced only here, so a result always indexes the list its menu was built
// from.
void Actions::show (juce::Component& button)
{
    menu.reset();
    deviceList = listDevices (apvts.state.getChildWithName (VOK::IDs::DEVICE_IP_LIST));
    menu = build (deviceList, panel.greenChosen());

    // Kept as a member while the menu is open.
    menuOptions = std::make_unique<juce::PopupMenu::Options>();
    menu->showMenuAsync (menuOptions->withTargetComponent (&button).withMinimumWidth (menuMinimumWidth),
                         [safe = juce::Component::SafePointer<QVKEditor> (&panel), this] (int result) {
                             // The host may have closed the editor, and with it these actions,
                             // while the menu was open.
                             if (safe != nullptr)
                                 afterMenu.runAfterRepaint ([this, result] { handleResult (result); });
                         });
}

void Actions::handleResult (int result)
{
    // A dismissed menu gives 0, which falls through to the device items and matches none.
    switch (result)
    {
        case showAddressId:
            // Shows the address as stored, even when it is empty.
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "IP Address", deviceAddress());
            return;
        case deviceWebPageId:
            openDeviceWebPage();
            return;
        case productPageId:
            juce::URL (productPageUrl).launchInDefaultBrowser();
            return;
        case aboutId:
            AboutUs::open (panel.findColour (juce::ResizableWindow::backgroundColourId),
                           apvts.state[VOK::IDs::SERIAL].toString());
            return;
        case manualAddressId:
            openAddressDialog();
            return;
        case rescanId:
            processorRef.rescanDevices();
            return;
        case switchPictureId:
            switchDevicePicture();
            return;
        default:
            break;
    }

    // For example, result 9 gives index 2, the third device, when the list has at least three.
    const auto index = result - firstDeviceId;

    if (index >= 0 && index < static_cast<int> (deviceList.size()))
    {
        const auto [address, serial] = deviceList[static_cast<size_t> (index)];
        chooseDevice (address, serial);
    }
}

// Read from the state tree, not from the processor.
juce::String Actions::deviceAddress() const
{
    return apvts.state[VOK::IDs::DEVICE_IP].toString();
}

void Actions::openDeviceWebPage()
{
    // The framework hands the page to a shell: only an address of digits and dots may reach it.
    const auto address = deviceAddress();

    if (isDigitsAndDots (address))
        juce::URL ("http://" + address).launchInDefaultBrowser();
}

// Picking the device already in use does nothing, not even a new preset bar. Otherwise its serial
// is written before its address is tried.
void Actions::chooseDevice (const juce::String& address, const juce::String& serial)
{
    if (address == deviceAddress())
        return;

    auto& state = apvts.state;
    const auto previousSerial = state[VOK::IDs::SERIAL];
    state.setProperty (VOK::IDs::SERIAL, serial, nullptr);
    takeAddress (address);

    // The message promises the current device stays: so does its serial.
    if (processorRef.currentIp.isEmpty())
        state.setProperty (VOK::IDs::SERIAL, previousSerial, nullptr);
}

void Actions::takeAddress (const juce::String& address)
{
    // An empty current address afterwards means no device answered; the preset bar is rebuilt
    // either way.
    processorRef.setIPAddress (address);

    if (processorRef.currentIp.isEmpty())
        panel.showDeviceInfoWindow ("No device",
                                    "No device responded at " + address + ".\nStaying on the current device.");

    panel.replacePresetPanel();
}

void Actions::openAddressDialog()
{
    // The last argument to enterModalState deletes the dialog once it is dismissed.
    auto* dialog = new juce::AlertWindow ("Set IP Address", {}, juce::MessageBoxIconType::NoIcon, nullptr);
    // Prefilled with the current address; OK returns 1 and Cancel 0, and only 1 acts.
    dialog->addTextEditor (addressFieldName, deviceAddress(), "Enter value", false);
    dialog->addButton ("OK", 1, juce::KeyPress (returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (escapeKey));

    // The dialog is a window of its own: the host may close the editor before the user answers.
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safe = juce::Component::SafePointer<QVKEditor> (&panel), this, dialog] (int result) {
                                     if (safe != nullptr && result == 1)
                                         applyEnteredAddress (dialog->getTextEditorContents (addressFieldName));
                                 }),
                             true);
}

void Actions::applyEnteredAddress (const juce::String& text)
{
    if (text == deviceAddress())
        return;

    if (isAcceptedAddress (text))
        takeAddress (text);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Invalid IP",
                                                "The entered IP address is not valid. Please try again.");
}

void Actions::switchDevicePicture()
{
    // Without a style parameter the menu item does nothing.
    auto* style = apvts.getParameter (VOK::PluginProcessor::styleParameterID);

    if (style == nullptr)
        return;

    const auto toGreen = ! panel.greenChosen();
    // The values 1 and 0 lie on either side of the 0.5 that greenChosen tests, and the picture is
    // swapped right away.
    style->setValueNotifyingHost (toGreen ? 1.0f : 0.0f);
    panel.applyBackgroundStyle (toGreen);
}
} // namespace MainMenu
