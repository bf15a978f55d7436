/*
 * Tests of the editor's front panel against a real processor whose timer is stopped, with its
 * editor added to the desktop. Each fixture test writes properties of the processor's value tree
 * or calls handleMenuResult, then checks how the panel reacts. It checks enabled and dimmed
 * controls, the search overlay, rebuilt preset bars, info windows, the main menu's items and ids,
 * and programs launched through DesktopStandIns' call logs. Reactions that come through the
 * message loop are awaited with pumpUntil up to reactionDeadlineMs. Two plain tests call
 * MainMenu's static helpers with no editor at all.
 */
#include "EditorTestSupport.h"
#include "QVKMainMenu.h"
#include "WrappedQVKEditor.h"
#include "vok_desktop_windows.h"
#include "support/ProcessorFixture.h"
#include "support/ProcessorInternals.h"

#include "vok_ids.h"

#include <gtest/gtest.h>

using namespace qvktest;

namespace
{
// Upper bound in milliseconds for each pumpUntil that awaits a reaction delivered through the
// message loop.
constexpr int reactionDeadlineMs = 3000;
// An address in the test range that no namespace serves: with loopback alone, a probe there fails
// at once.
const juce::String silentAddress { "192.0.2.77" };

// Windows of this process on the screen with the given title (the display is shared with other tests).
int windowsNamed (const juce::String& title)
{
    // Counts only visible desktop components whose name equals the title, so a hidden window is
    // not counted.
    int count = 0;

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = juce::Desktop::getInstance().getComponent (i);
            window->isVisible() && window->getName() == title)
            ++count;

    return count;
}

// Closes this process's windows with the given title as their own buttons would.
void closeWindowsNamed (const juce::String& title)
{
    // Walks from the last index down, because closing can remove components from the desktop list
    // and would shift the indices still ahead in a forward loop. A modal window is ended with
    // result 0, a DocumentWindow gets closeButtonPressed, and any other component is left alone.
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
    {
        auto* window = juce::Desktop::getInstance().getComponent (i);

        if (window == nullptr || window->getName() != title)
            continue;

        if (window->isCurrentlyModal (false))
            window->exitModalState (0);
        else if (auto* document = dynamic_cast<juce::DocumentWindow*> (window))
            document->closeButtonPressed();
    }

    pumpFor (100);
}

// A processor whose schedule is stopped, so that nothing but the test writes the link state, and
// its editor on the screen.
struct FrontPanelFixture : ::testing::Test
{
    void SetUp() override
    {
        // DesktopStandIns is one object per process, so its logs still hold the previous test's
        // calls until cleared here.
        standIns.forgetCalls();
        processor = makeProcessor();
        // The timer stops before any property is set, so the processor's schedule cannot overwrite
        // them. The panel then opens with an address and no search, which is the state with
        // controls on.
        processor->stopTimer();
        state().setProperty (VOK::IDs::DEVICE_FINDER_SEARCHING, false, nullptr);
        state().setProperty (VOK::IDs::DEVICE_IP, "192.0.2.10", nullptr);
        openEditor();
    }

    void TearDown() override
    {
        // Open menus are dismissed before the editor is destroyed. The presets directory's parent
        // is deleted so preset files do not carry over to the next test.
        juce::PopupMenu::dismissAllActiveMenus();
        closeEditor();
        processor->presetManager->presetsDirectory.getParentDirectory().deleteRecursively();
    }

    void openEditor()
    {
        // A created editor of another type makes the cast give null, and the assertion then
        // returns from openEditor. The fixture owns the editor, so closeEditor destroys it.
        editor.reset (dynamic_cast<WrappedQVKEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    void closeEditor() { editor.reset(); }

    juce::ValueTree state() const { return processor->apvts.state; }
    QVKEditor& panel() const { return editor->getPanel(); }

    juce::Component* overlay() const
    {
        // Only the panel's direct children are searched, by the component name "searching".
        for (auto* child : panel().getChildren())
            if (child->getName() == "searching")
                return child;

        return nullptr;
    }

    juce::ImageComponent* screenPicture() const
    {
        for (auto* child : panel().getChildren())
            if (auto* picture = dynamic_cast<juce::ImageComponent*> (child))
                return picture;

        return nullptr;
    }

    // Builds the menu as a click on the menu button does, and closes it unanswered.
    const juce::PopupMenu& buildMenu() const
    {
        // showMainMenu builds and opens the menu. Dismissing it at once and pumping 50 ms lets the
        // dismissal finish, and the built menu stays readable through getMainMenu.
        panel().showMainMenu();
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (50);
        return *panel().getMainMenu();
    }

    VOK::OverrideLED* lampOf (int knobIndex) const
    {
        // The lamp is searched for afresh on each call, inside the given knob's subtree.
        return findChildOfType<VOK::OverrideLED> (*panel().getKnobs()[knobIndex]);
    }

    // The same object in every test, since install returns a function-local static.
    DesktopStandIns& standIns = DesktopStandIns::install();
    std::unique_ptr<VOK::PluginProcessor> processor;
    std::unique_ptr<WrappedQVKEditor> editor;
};

TEST_F (FrontPanelFixture, ControlsAreOnExactlyWithAnAddressAndNoSearch)
{
    struct Case
    {
        const char* name;
        const char* address;
        bool searching;
        bool on;
        bool overlay;
    };

    // Each case sets the address, then the searching flag. Controls are expected on only for an
    // address with non-space text and no search. The overlay follows the searching flag alone, as
    // the last case shows with an address kept.
    for (const auto& c : { Case { "address, no search", "192.0.2.10", false, true, false },
                           Case { "no address, searching", "", true, false, true },
                           Case { "white space only, no search", " \t ", false, false, false },
                           Case { "address kept through a search", "192.0.2.10", true, false, true } })
    {
        SCOPED_TRACE (c.name);
        state().setProperty (VOK::IDs::DEVICE_IP, c.address, nullptr);
        state().setProperty (VOK::IDs::DEVICE_FINDER_SEARCHING, c.searching, nullptr);

        for (auto* knob : panel().getKnobs())
        {
            EXPECT_EQ (knob->isEnabled(), c.on);
            // An alpha of 0.5 kept in eight bits becomes 127/255 or 128/255, about 0.498 or 0.502,
            // hence the 0.01 margin.
            EXPECT_NEAR (knob->getAlpha(), c.on ? 1.0f : 0.5f, 0.01f) << "stored as eight bits";
        }

        EXPECT_EQ (panel().getToggleButtons()[0]->isEnabled(), c.on);
        EXPECT_EQ (screenPicture()->isEnabled(), c.on);
        EXPECT_NEAR (screenPicture()->getAlpha(), c.on ? 1.0f : 0.5f, 0.01f)
            << "the screen picture dims with the knobs";
        // The preset bar is awaited rather than read at once, because its enabled state is
        // expected to change through the message loop.
        EXPECT_TRUE (pumpUntil ([&] { return panel().getPresetPanel()->isEnabled() == c.on; }, reactionDeadlineMs));
        EXPECT_EQ (overlay()->isVisible(), c.overlay);
        // Either no button has the text "MenuButton" or it stays enabled in every case, so the
        // menu remains usable while the controls are off.
        EXPECT_TRUE (findButton (panel(), "MenuButton") == nullptr || findButton (panel(), "MenuButton")->isEnabled());
    }

    // A panel opened in the middle of a search starts dimmed, with the overlay.
    closeEditor();
    // The loop's last case left an address set and the search running, and the new editor is built
    // from that state. The overlay's bounds are in panel coordinates.
    openEditor();
    EXPECT_FALSE (panel().getKnobs()[0]->isEnabled());
    EXPECT_TRUE (overlay()->isVisible());
    EXPECT_EQ (overlay()->getBounds(), juce::Rectangle<int> (0, 38, 1140, 80));
}

// Fault: the bar made after the address was emptied came up enabled while the rest was off.
TEST_F (FrontPanelFixture, ABarRebuiltDuringASearchStartsOff)
{
    // The old bar's pointer is kept to tell a rebuilt bar from it. The search starts before the
    // address is emptied, so the rebuild happens during a search.
    auto* before = panel().getPresetPanel();
    state().setProperty (VOK::IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    state().setProperty (VOK::IDs::DEVICE_IP, juce::String(), nullptr);

    ASSERT_TRUE (pumpUntil ([&] { return panel().getPresetPanel() != before; }, reactionDeadlineMs)) << "a new bar";
    EXPECT_FALSE (panel().getPresetPanel()->isEnabled());
}

// Fault: the framework calls the listener registered last first, so the panel rebuilt the bar
// before the preset store had emptied the preset name, and the new bar showed the old preset.
TEST_F (FrontPanelFixture, ABarRebuiltAfterTheAddressWentShowsNoPreset)
{
    // One PARAM goes into the preset file. The editor is reopened after loading, so the starting
    // bar is built with "Hall" already current.
    auto& store = *processor->presetManager;
    store.presetsDirectory.createDirectory();
    store.presetsDirectory.getChildFile ("Hall.fxb").replaceWithText ("<QVK><PARAM id=\"1\" value=\"11\"/></QVK>");
    store.loadPreset ("Hall");
    closeEditor();
    openEditor();
    ASSERT_EQ (findChildOfType<juce::ComboBox> (*panel().getPresetPanel())->getText(), "Hall");

    auto* before = panel().getPresetPanel();
    state().setProperty (VOK::IDs::DEVICE_IP, juce::String(), nullptr);

    // A new bar is recognised by a changed pointer, and its combo box must then read empty.
    ASSERT_TRUE (pumpUntil ([&] { return panel().getPresetPanel() != before; }, reactionDeadlineMs));
    EXPECT_EQ (findChildOfType<juce::ComboBox> (*panel().getPresetPanel())->getText(), "");
}

TEST_F (FrontPanelFixture, AHeartbeatLossOpensOneConnectionLostWindow)
{
    // Each call writes true, then the reason, then false. Every loss is therefore a true-to-false
    // change with its reason already in place when the drop is seen.
    const auto loseLink = [this] (const juce::String& reason) {
        state().setProperty (VOK::IDs::UDP_CONNECTED, true, nullptr);
        state().setProperty (VOK::IDs::UDP_CONNECTION_REASON, reason, nullptr);
        state().setProperty (VOK::IDs::UDP_CONNECTED, false, nullptr);
    };

    // A bind failure is not a heartbeat loss, so no window is expected.
    loseLink ("Invalid IP or Port / bind failed");
    EXPECT_EQ (panel().getInfoWindow(), nullptr);

    loseLink ("HEARTBEAT timeout");
    auto* window = panel().getInfoWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Connection lost");
    EXPECT_EQ (windowsNamed ("Connection lost"), 1);

    loseLink ("Heartbeat timeout");
    EXPECT_EQ (panel().getInfoWindow(), window) << "no second window while the first is open";
    EXPECT_EQ (windowsNamed ("Connection lost"), 1);

    // The OK button is clicked through the framework, and the closed window must then be reported
    // as null.
    click (*findButton (*window, "OK"));
    ASSERT_TRUE (pumpUntil ([&] { return panel().getInfoWindow() == nullptr; }, reactionDeadlineMs));
    // A lower-case "Heartbeat" reason opens a window here, so the reason is expected to match
    // regardless of letter case.
    loseLink ("Heartbeat timeout");
    EXPECT_NE (panel().getInfoWindow(), nullptr) << "a new window once the first is closed";
    // The second window is closed before TearDown, so no window of this test is left on the shared
    // display.
    DesktopWindows::close (dynamic_cast<juce::DocumentWindow*> (panel().getInfoWindow()));
}

TEST_F (FrontPanelFixture, TheMenuListsItsItemsInOrderAndTheFoundDevices)
{
    addListedDevice (*processor, "192.0.2.21", "SER0000021");
    addListedDevice (*processor, "192.0.2.22", "SER0000022");
    addListedDevice (*processor, "192.0.2.23", "SER0000023");

    std::vector<std::pair<int, juce::String>> items;
    std::vector<std::pair<int, juce::String>> devices;

    // Submenus are flattened: the submenu's own entry is recorded with id -1, and its items go to
    // devices.
    for (juce::PopupMenu::MenuItemIterator it (buildMenu()); it.next();)
    {
        const auto& item = it.getItem();

        if (item.subMenu != nullptr)
        {
            items.emplace_back (-1, item.text);

            for (juce::PopupMenu::MenuItemIterator inner (*item.subMenu); inner.next();)
                devices.emplace_back (inner.getItem().itemID, inner.getItem().text);
        }
        else
        {
            items.emplace_back (item.itemID, item.text);
        }
    }

    // The fixed items keep their ids and this order. Device entries are numbered from 7 in list
    // order, so three devices get 7, 8 and 9.
    const std::vector<std::pair<int, juce::String>> expectedItems { { 1, "ShowIP" },
                                                                    { 2, "Website" },
                                                                    { 3, "Check for available Updates" },
                                                                    { -1, "Change Device" },
                                                                    { 101, "Switch to Blue Device" },
                                                                    { 5, "About Us" },
                                                                    { 6, "Set IP Manually" },
                                                                    { 100, "Rescan Devices" } };
    EXPECT_EQ (items, expectedItems);
    const std::vector<std::pair<int, juce::String>> expectedDevices { { 7, "192.0.2.21" },
                                                                      { 8, "192.0.2.22" },
                                                                      { 9, "192.0.2.23" } };
    EXPECT_EQ (devices, expectedDevices);
}

// Fault: from the 94th device on, device ids ran into "Rescan Devices" (100) and the picture switch (101).
TEST (MainMenuIds, ALongDeviceListIsCutBeforeTheFixedIds)
{
    // 120 entries are more than fit. With the ids the menu test expects, 7 for the first device
    // and 100 for rescan, at most 93 devices fit (7 to 99). The list must be cut at its end, since
    // the first entry stays first.
    juce::ValueTree list (VOK::IDs::DEVICE_IP_LIST);

    for (int i = 0; i < 120; ++i)
    {
        juce::ValueTree entry (VOK::IDs::DEVICE_IP);
        entry.setProperty (VOK::IDs::DEVICE_IP, "10.0.0." + juce::String (i), nullptr);
        list.appendChild (entry, nullptr);
    }

    const auto devices = MainMenu::listDevices (list);
    ASSERT_FALSE (devices.empty());
    EXPECT_LT (MainMenu::firstDeviceId + static_cast<int> (devices.size()) - 1, MainMenu::rescanId);
    EXPECT_EQ (devices.front().first, "10.0.0.0");
}

TEST (MainMenuAddresses, OnlyDigitsAndDotsWithThreeDotsPass)
{
    // "1.2.3.4.5" with four dots passes and "1.2.3" with two fails, so the expected rule is at
    // least three dots and nothing but digits and dots. A leading space, a letter or ';' makes an
    // address fail, and so does an empty one.
    for (const auto* accepted : { "192.168.1.20", "1.2.3.4.5", "..." })
        EXPECT_TRUE (MainMenu::isAcceptedAddress (accepted)) << accepted;

    for (const auto* refused : { "1.2.3", "1.2.3.x", "", " 1.2.3.4", "1.2.3.4;reboot" })
        EXPECT_FALSE (MainMenu::isAcceptedAddress (refused)) << refused;
}

// Fault: the address went to the browser through a shell whatever it held.
TEST_F (FrontPanelFixture, TheDeviceWebPageOpensOnlyForAnAddressOfDigitsAndDots)
{
    state().setProperty (VOK::IDs::DEVICE_IP, "192.0.2.5", nullptr);
    panel().handleMenuResult (MainMenu::deviceWebPageId);
    // xdg-open runs as its own process that writes its log line, so the first call is awaited.
    ASSERT_TRUE (pumpUntil ([&] { return standIns.xdgOpenCalls().size() == 1; }, reactionDeadlineMs));
    EXPECT_EQ (standIns.xdgOpenCalls()[0], "http://192.0.2.5");

    // An address with ';' and then an empty address must launch nothing. The 500 ms pump gives any
    // launch time to appear before the count is checked.
    state().setProperty (VOK::IDs::DEVICE_IP, "192.0.2.5;touch /tmp/owned", nullptr);
    panel().handleMenuResult (MainMenu::deviceWebPageId);
    state().setProperty (VOK::IDs::DEVICE_IP, juce::String(), nullptr);
    panel().handleMenuResult (MainMenu::deviceWebPageId);
    pumpFor (500);
    EXPECT_EQ (standIns.xdgOpenCalls().size(), 1);
}

// Fault: a device that did not answer stayed in SERIAL while the message said the current one stays.
TEST_F (FrontPanelFixture, AFailedDeviceChoiceKeepsTheCurrentSerial)
{
    state().setProperty (VOK::IDs::SERIAL, "SER0000010", nullptr);
    // Nothing answers at silentAddress, so the probe of the chosen device fails. buildMenu runs
    // first so the menu holds the device list that firstDeviceId refers to.
    addListedDevice (*processor, silentAddress, "SER0000077");
    buildMenu();

    panel().handleMenuResult (MainMenu::firstDeviceId);

    EXPECT_EQ (state()[VOK::IDs::SERIAL].toString(), "SER0000010");
    auto* window = panel().getInfoWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "No device");
    DesktopWindows::close (dynamic_cast<juce::DocumentWindow*> (window));
}

TEST_F (FrontPanelFixture, ChoosingTheDeviceInUseAgainDoesNothing)
{
    state().setProperty (VOK::IDs::SERIAL, "SER0000010", nullptr);
    // The listed device has the address already in use since SetUp, but another serial. Choosing
    // it must change nothing: the same serial, no window and the same bar pointer.
    addListedDevice (*processor, "192.0.2.10", "SER0000099");
    buildMenu();
    auto* bar = panel().getPresetPanel();

    panel().handleMenuResult (MainMenu::firstDeviceId);
    pumpFor (200);

    EXPECT_EQ (state()[VOK::IDs::SERIAL].toString(), "SER0000010");
    EXPECT_EQ (panel().getInfoWindow(), nullptr) << "the device was probed";
    EXPECT_EQ (windowsNamed ("No device"), 0);
    EXPECT_EQ (panel().getPresetPanel(), bar);
}

TEST_F (FrontPanelFixture, EachMenuItemOpensWhatItNames)
{
    struct Case
    {
        int result;
        const char* window;
        juce::String page;
    };

    const juce::StringArray windowTitles { "IP Address", "About Us", "Set IP Address" };

    for (const auto& c :
         { Case { MainMenu::showAddressId, "IP Address", {} }, Case { MainMenu::aboutId, "About Us", {} },
           Case { MainMenu::manualAddressId, "Set IP Address", {} },
           Case { MainMenu::deviceWebPageId, nullptr, "http://192.0.2.10" },
           Case { MainMenu::productPageId, nullptr, MainMenu::productPageUrl } })
    {
        // Window cases expect exactly one window with their own title, none with the other two
        // titles, and no launch. Page cases expect exactly one xdg-open line with their URL. The
        // device page uses the address set in SetUp.
        SCOPED_TRACE (c.result);
        standIns.forgetCalls();
        panel().handleMenuResult (c.result);

        if (c.window != nullptr)
        {
            EXPECT_TRUE (pumpUntil ([&] { return windowsNamed (c.window) == 1; }, reactionDeadlineMs));
        }
        else
        {
            EXPECT_TRUE (pumpUntil ([&] { return standIns.xdgOpenCalls() == juce::StringArray { c.page }; },
                                    reactionDeadlineMs));
        }

        // 100 ms more, so a second window or a late launch has time to appear before the counts
        // are taken.
        pumpFor (100);

        for (const auto& title : windowTitles)
            EXPECT_EQ (windowsNamed (title), title == juce::String (c.window) ? 1 : 0) << title;

        if (c.window != nullptr)
        {
            EXPECT_TRUE (standIns.xdgOpenCalls().isEmpty());
        }

        // The case's windows are closed so the per-title counts of the next case start from zero.
        closeWindowsNamed (c.window);
    }
}

// Fault: a dialog answered after the host closed the editor reached the destroyed panel.
TEST_F (FrontPanelFixture, TheAddressDialogAnsweredAfterTheEditorClosedDoesNothing)
{
    // The dialog is modal, and its text editor named "text" is prefilled with the current address.
    panel().handleMenuResult (MainMenu::manualAddressId);
    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("text"), "192.0.2.10");

    // The editor is destroyed first, and then the dialog is answered with OK (1) and an address
    // nothing answers at.
    closeEditor();
    dialog->getTextEditor ("text")->setText (silentAddress);
    dialog->exitModalState (1);
    pumpFor (300);

    EXPECT_EQ (processor->currentIp, "") << "setIPAddress was never asked";
    EXPECT_EQ (windowsNamed ("No device"), 0);
}

TEST_F (FrontPanelFixture, TheAddressDialogRefusesAMalformedAddressAndIgnoresTheCurrentOne)
{
    // Result 0 is Cancel and 1 is OK, as the cases below use them.
    const auto answer = [] (const juce::String& text, int result) {
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr);
        dialog->getTextEditor ("text")->setText (text);
        dialog->exitModalState (result);
    };

    panel().handleMenuResult (MainMenu::manualAddressId);
    answer ("1.2.3", 0);
    pumpFor (200);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "Cancel shows nothing";

    // The current address again: no probe, so no "No device" window either, and the same bar.
    auto* bar = panel().getPresetPanel();
    panel().handleMenuResult (MainMenu::manualAddressId);
    answer ("192.0.2.10", 1);
    pumpFor (200);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the current address again does nothing";
    EXPECT_EQ (panel().getInfoWindow(), nullptr);
    EXPECT_EQ (windowsNamed ("No device"), 0);
    EXPECT_EQ (panel().getPresetPanel(), bar);

    // A malformed address with OK opens an "Invalid IP" window and keeps both the bar and the
    // stored address.
    panel().handleMenuResult (MainMenu::manualAddressId);
    answer ("1.2.3.x", 1);
    ASSERT_TRUE (pumpUntil ([] { return windowsNamed ("Invalid IP") == 1; }, reactionDeadlineMs));
    EXPECT_EQ (panel().getPresetPanel(), bar);
    EXPECT_EQ (state()[VOK::IDs::DEVICE_IP].toString(), "192.0.2.10");

    // Ends the warning if it is still the modal component, so TearDown starts with no dialog open.
    if (auto* warning = juce::Component::getCurrentlyModalComponent())
        warning->exitModalState (0);
}

TEST_F (FrontPanelFixture, RescanKeepsTheSerialEmptiesTheAddressAndStartsASearch)
{
    state().setProperty (VOK::IDs::SERIAL, "SER0000010", nullptr);
    // An in-flight reconnect and a nonzero reconnect time are set first, so the test can tell that
    // rescan clears the time but leaves the flag set.
    ProcessorInternals::reconnectInFlight (*processor) = true;
    ProcessorInternals::lastReconnectMs (*processor) = 12345;

    panel().handleMenuResult (MainMenu::rescanId);

    // Expected: serial kept, address emptied, searching on, CONNECTION off, overlay shown and
    // knobs off.
    EXPECT_EQ (processor->getSavedSerial(), "SER0000010");
    EXPECT_EQ (ProcessorInternals::lastReconnectMs (*processor), 0);
    EXPECT_EQ (state()[VOK::IDs::DEVICE_IP].toString(), "");
    EXPECT_TRUE (static_cast<bool> (state()[VOK::IDs::DEVICE_FINDER_SEARCHING]));
    EXPECT_FALSE (static_cast<bool> (state()[VOK::IDs::CONNECTION]));
    EXPECT_TRUE (overlay()->isVisible());
    EXPECT_FALSE (panel().getKnobs()[0]->isEnabled());
    EXPECT_TRUE (ProcessorInternals::reconnectInFlight (*processor))
        << "a search was started although one was in flight";
}

TEST_F (FrontPanelFixture, TheSwitchTogglesTheStyleParameterAndTheMenuText)
{
    auto* style = processor->apvts.getParameter (VOK::PluginProcessor::styleParameterID);
    // The style starts above 0.5, and each switch flips it between 1 and 0.
    ASSERT_GT (style->getValue(), 0.5f);

    panel().handleMenuResult (MainMenu::switchPictureId);
    EXPECT_EQ (style->getValue(), 0.0f);

    // With the value at 0, the item must read "Switch to Green Device", while the default state
    // shows "Switch to Blue Device" in the menu test.
    bool saysGreen = false;
    for (juce::PopupMenu::MenuItemIterator it (buildMenu()); it.next();)
        saysGreen |= it.getItem().itemID == MainMenu::switchPictureId && it.getItem().text == "Switch to Green Device";
    EXPECT_TRUE (saysGreen);

    panel().handleMenuResult (MainMenu::switchPictureId);
    EXPECT_EQ (style->getValue(), 1.0f);
}

// Fault: after a preset load the knobs kept the old tree's "PARAM" children, so their lamps no
// longer followed the device, and the flags of the old tree were lost.
TEST_F (FrontPanelFixture, AfterAPresetLoadTheKnobsFollowTheNewTreeAndALitLampStaysLit)
{
    // The device reports knob "2" (the first knob, Pre-Delay) as held.
    processor->updateAPVTSFromJSON (
        "{\"knobs\":[[0,0,0,0,0],[0,0,0,0,0],[40,0,0,0,1],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0]]}",
        "192.0.2.10");
    // Row 2 of the JSON ends in 1, and knob 0's lamp must be lit before the preset load.
    ASSERT_TRUE (lampOf (0)->isVisible());

    auto& store = *processor->presetManager;
    store.presetsDirectory.createDirectory();
    store.presetsDirectory.getChildFile ("Hall.fxb")
        .replaceWithText ("<QVK><PARAM id=\"0\" value=\"1\"/><PARAM id=\"1\" value=\"11\"/></QVK>");
    // The preset sets PARAM ids 0 and 1. After loading, the lamp must stay lit, the slider stay
    // disabled, and the first toggle turn on.
    store.loadPreset ("Hall");

    EXPECT_TRUE (lampOf (0)->isVisible()) << "still held by the device";
    EXPECT_FALSE (panel().getKnobs()[0]->slider.isEnabled());
    EXPECT_TRUE (pumpUntil ([&] { return panel().getToggleButtons()[0]->getToggleState(); }, reactionDeadlineMs))
        << "Bypass from the preset";

    // Row 2's last field back to 0 must turn the lamp off and enable the slider again, which needs
    // the knob to read the tree now in place.
    processor->updateAPVTSFromJSON (
        "{\"knobs\":[[0,0,0,0,0],[0,0,0,0,0],[40,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0]]}",
        "192.0.2.10");
    EXPECT_FALSE (lampOf (0)->isVisible()) << "released on the new tree";
    EXPECT_TRUE (panel().getKnobs()[0]->slider.isEnabled());

    // The menu reads the address of the tree now in place.
    state().setProperty (VOK::IDs::DEVICE_IP, "192.0.2.44", nullptr);
    // The earlier launch is cleared from the log, so the single expected line is this one.
    standIns.forgetCalls();
    panel().handleMenuResult (MainMenu::deviceWebPageId);
    ASSERT_TRUE (pumpUntil ([&] { return standIns.xdgOpenCalls().size() == 1; }, reactionDeadlineMs));
    EXPECT_EQ (standIns.xdgOpenCalls()[0], "http://192.0.2.44");
}
} // namespace
