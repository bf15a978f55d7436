#include "EditorTestSupport.h"
#include "vok_preset_bar.h"
#include "support/ProcessorFixture.h"

#include "vok_ids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace qvktest;

namespace
{
constexpr int barWidth = 1060;
constexpr int barHeight = 38;

// A preset file as the store writes it, with one value for the knob "1" (Input) and "5" (Decay).
juce::String presetText (float input, float decay = 0.0f)
{
    return "<QVK><PARAM id=\"1\" value=\"" + juce::String (input) + "\"/><PARAM id=\"5\" value=\""
           + juce::String (decay) + "\"/></QVK>";
}

struct PresetBarFixture : ::testing::Test
{
    void SetUp() override
    {
        standIns.forgetCalls();
        standIns.cancelSaveDialog();
        processor = makeProcessor();
        store = processor->presetManager.get();
        store->presetsDirectory.deleteRecursively();
        store->presetsDirectory.createDirectory();
    }

    void TearDown() override
    {
        bar.reset();
        store->presetsDirectory.getParentDirectory().deleteRecursively();
    }

    // A path below the presets folder, taken literally: "~" is a folder name here.
    juce::File inPresets (const juce::String& relativePath) const
    {
        return juce::File (store->presetsDirectory.getFullPathName() + "/" + relativePath);
    }

    juce::File writePreset (const juce::String& relativePath, const juce::String& content) const
    {
        const auto file = inPresets (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (content);
        return file;
    }

    void writeFourPresets() const
    {
        writePreset ("A.fxb", presetText (10));
        writePreset ("B.fxb", presetText (20));
        writePreset ("Pads/Cold.fxb", presetText (30));
        writePreset ("Pads/Warm.fxb", presetText (40));
    }

    Gui::PresetPanel& makeBar()
    {
        bar = std::make_unique<Gui::PresetPanel> (*store);
        bar->setBounds (0, 0, barWidth, barHeight);
        return *bar;
    }

    juce::ComboBox& list() const { return *findChildOfType<juce::ComboBox> (*bar); }
    juce::Button& button (const char* text) const { return *findButton (*bar, text); }

    // The user's choice in the list's popup, delivered as the popup delivers it.
    void choose (int itemId) const
    {
        list().setSelectedId (itemId, juce::sendNotificationAsync);
        pumpFor (50);
    }

    // The store's listing, joined by "|".
    std::string listed() const { return store->getAllPresets().joinIntoString ("|").toStdString(); }

    juce::String current() const { return store->currentPreset.toString(); }
    float input() const { return processor->apvts.getRawParameterValue ("1")->load(); }

    DesktopStandIns& standIns = DesktopStandIns::install();
    std::unique_ptr<VOK::PluginProcessor> processor;
    Service::PresetManager* store = nullptr;
    std::unique_ptr<Gui::PresetPanel> bar;
};

// The menu's entries at one level, joined by "|": text and id, "--" for a separator, "Name/" for a
// sub-menu.
std::string menuEntries (const juce::PopupMenu& menu)
{
    juce::StringArray entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator)
            entries.add ("--");
        else if (item.subMenu != nullptr)
            entries.add (item.text + "/");
        else
            entries.add (item.text + " " + juce::String (item.itemID));
    }

    return entries.joinIntoString ("|").toStdString();
}

const juce::PopupMenu* subMenu (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text && it.getItem().subMenu != nullptr)
            return it.getItem().subMenu.get();

    return nullptr;
}
} // namespace

TEST_F (PresetBarFixture, LaysOutItsFiveControlsAcross1060Pixels)
{
    makeBar();

    const std::pair<const char*, juce::Rectangle<int>> expected[] = {
        { "Save", { 8, 8, 202, 22 } },
        { "<", { 218, 8, 97, 22 } },
        { ">", { 743, 8, 97, 22 } },
        { "Delete", { 848, 8, 204, 22 } },
    };

    for (const auto& [text, bounds] : expected)
        EXPECT_EQ (button (text).getBounds(), bounds) << text;

    EXPECT_EQ (list().getBounds(), juce::Rectangle<int> (323, 8, 412, 22));
    EXPECT_EQ (list().getTextWhenNothingSelected(), "No Preset Selected");
    EXPECT_EQ (list().getSelectedId(), 0);

    // Drawn: each control fills its own rectangle and leaves the gaps between them untouched.
    const auto snapshot = bar->createComponentSnapshot (bar->getLocalBounds(), true, 1.0f);
    const juce::Colour nothing = juce::Colours::transparentBlack;

    for (const auto& [text, bounds] : expected)
    {
        const auto inside = bounds.reduced (3);
        EXPECT_GT (countPixelsUnlike (snapshot, inside, nothing), inside.getWidth() * inside.getHeight() * 9 / 10)
            << text;
        // Its label: pixels unlike the button's own fill, around its centre.
        const auto fill = snapshot.getPixelAt (inside.getX() + 2, inside.getCentreY());
        EXPECT_GT (countPixelsUnlike (snapshot, bounds.withSizeKeepingCentre (20, 12), fill, 40), 4) << text;
    }

    for (const auto& gap : { juce::Rectangle<int> (210, 4, 8, 30), juce::Rectangle<int> (735, 4, 8, 30),
                             juce::Rectangle<int> (0, 0, barWidth, 8), juce::Rectangle<int> (0, 30, barWidth, 8) })
        EXPECT_EQ (countPixelsUnlike (snapshot, gap, nothing, 0), 0) << gap.toString();

    // The empty list shows its text for "nothing selected".
    const auto listInside = list().getBounds().reduced (3);
    const auto listFill = snapshot.getPixelAt (listInside.getX(), listInside.getCentreY());
    EXPECT_GT (countPixelsUnlike (snapshot, listInside.withWidth (150), listFill, 40), 40);
}

TEST_F (PresetBarFixture, ListsSubFoldersAsSubMenusBeforeThePresetsOfTheirLevel)
{
    writeFourPresets();
    writePreset ("Pads/Deep/Sub.fxb", presetText (50));
    writePreset ("notes.txt", "not a preset");
    makeBar();

    const auto& root = *list().getRootMenu();
    EXPECT_EQ (menuEntries (root), "Pads/|A 1|B 2|--|Open Presets Folder... 1000000");
    ASSERT_NE (subMenu (root, "Pads"), nullptr);
    EXPECT_EQ (menuEntries (*subMenu (root, "Pads")), "Deep/|Cold 3|Warm 5");
    EXPECT_EQ (menuEntries (*subMenu (*subMenu (root, "Pads"), "Deep")), "Sub 4");
}

TEST_F (PresetBarFixture, AnEmptyFolderListsOnlyTheFolderItemAndStepsNowhere)
{
    makeBar();
    // The framework leaves out a separator with nothing above it.
    EXPECT_EQ (menuEntries (*list().getRootMenu()), "Open Presets Folder... 1000000");

    click (button ("<"));
    click (button (">"));
    EXPECT_EQ (list().getSelectedId(), 0);
    EXPECT_EQ (current(), "");
}

TEST_F (PresetBarFixture, APresetAddedFromOutsideIsListedWhenThePopupOpens)
{
    makeBar();
    writePreset ("Later.fxb", presetText (1));
    EXPECT_EQ (list().getNumItems(), 1) << "only the folder item before the popup opens";

    list().showPopup();
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (50);

    EXPECT_EQ (menuEntries (*list().getRootMenu()), "Later 1|--|Open Presets Folder... 1000000");
}

TEST_F (PresetBarFixture, PickingAPresetInASubMenuLoadsItAndShowsIt)
{
    writeFourPresets();
    makeBar();

    choose (4);

    EXPECT_EQ (current(), "Pads/Warm");
    EXPECT_FLOAT_EQ (input(), 40.0f);
    EXPECT_EQ (list().getSelectedId(), 4);
    EXPECT_EQ (list().getText(), "Warm");

    // A new bar (as after a device change) shows the current preset at once.
    makeBar();
    EXPECT_EQ (list().getText(), "Warm");
}

TEST_F (PresetBarFixture, StepsThroughTheSortedPresetsAndWrapsAround)
{
    writeFourPresets();

    struct Case
    {
        const char* from;
        const char* button;
        const char* to;
        float input;
    };
    const Case cases[] = {
        { "B", "<", "A", 10 },         { "A", "<", "Pads/Warm", 40 },
        { "Pads/Warm", ">", "A", 10 }, { "Pads/Cold", ">", "Pads/Warm", 40 },
        { "", "<", "Pads/Warm", 40 },  { "", ">", "A", 10 },
    };

    for (const auto& c : cases)
    {
        store->loadPreset (c.from);
        store->currentPreset = c.from;
        makeBar();

        click (button (c.button));

        EXPECT_EQ (current(), c.to) << c.from << " " << c.button;
        EXPECT_FLOAT_EQ (input(), c.input) << c.from << " " << c.button;
        EXPECT_EQ (list().getSelectedId(),
                   juce::StringArray ({ "A", "B", "Pads/Cold", "Pads/Warm" }).indexOf (c.to) + 1);
    }
}

TEST_F (PresetBarFixture, SavingWritesTheChosenFileAndShowsItsName)
{
    writePreset ("A.fxb", presetText (10));
    auto* decay = processor->apvts.getParameter ("5");
    decay->setValueNotifyingHost (decay->convertTo0to1 (123.5f));
    makeBar();

    const auto chosen = store->presetsDirectory.getChildFile ("Pads/New Pad.xml");
    standIns.answerSaveDialogWith (chosen);
    click (button ("Save"));

    const auto written = store->presetsDirectory.getChildFile ("Pads/New Pad.fxb");
    ASSERT_TRUE (pumpUntil ([&] { return list().getText() == "New Pad"; }, 5000));
    ASSERT_TRUE (written.existsAsFile());

    const auto xml = juce::XmlDocument::parse (written);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QVK");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Pads/New Pad");
    EXPECT_FALSE (xml->hasAttribute ("DEVICE_IP"));
    EXPECT_EQ (xml->getNumChildElements(), 9);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "5")->getDoubleAttribute ("value"), 123.5);
    EXPECT_EQ (current(), "Pads/New Pad");

    const auto calls = standIns.zenityCalls();
    ASSERT_EQ (calls.size(), 1);
    EXPECT_TRUE (calls[0].contains ("--save")) << calls[0];
    EXPECT_TRUE (calls[0].contains ("--title=Please enter the name of the preset to save")) << calls[0];
    EXPECT_TRUE (calls[0].contains ("--file-filter=*.fxb")) << calls[0];
    EXPECT_FALSE (calls[0].contains ("--confirm-overwrite")) << calls[0];
}

TEST_F (PresetBarFixture, CancellingTheSaveDialogChangesNothing)
{
    writePreset ("A.fxb", presetText (10));
    makeBar();
    choose (1);
    writePreset ("Added.fxb", presetText (2));

    standIns.cancelSaveDialog();
    click (button ("Save"));
    ASSERT_TRUE (pumpUntil ([&] { return standIns.zenityCalls().size() == 1; }, 5000));
    pumpFor (400); // the framework looks at the dialog every 100 ms

    EXPECT_EQ (current(), "A");
    EXPECT_EQ (list().getNumItems(), 2) << "the list is not refreshed";
    EXPECT_EQ (listed(), "A|Added");
}

TEST_F (PresetBarFixture, DeleteRemovesTheCurrentPresetsFileOnly)
{
    writeFourPresets();
    makeBar();

    // No current preset: nothing goes, the list is read again.
    writePreset ("C.fxb", presetText (3));
    click (button ("Delete"));
    EXPECT_EQ (store->getAllPresets().size(), 5);
    EXPECT_EQ (list().getNumItems(), 6);

    choose (2);
    ASSERT_EQ (current(), "B");
    click (button ("Delete"));

    EXPECT_FALSE (store->presetsDirectory.getChildFile ("B.fxb").exists());
    EXPECT_EQ (current(), "");
    EXPECT_EQ (list().getSelectedId(), 0);
    EXPECT_EQ (menuEntries (*list().getRootMenu()), "Pads/|A 1|C 2|--|Open Presets Folder... 1000000");
    EXPECT_FLOAT_EQ (input(), 20.0f) << "the parameters keep their values";
}

TEST_F (PresetBarFixture, OpenPresetsFolderShowsTheFolderAndLoadsNothing)
{
    writeFourPresets();
    makeBar();
    choose (1);

    choose (Gui::PresetPanel::openFolderItemId);

    ASSERT_TRUE (pumpUntil ([&] { return standIns.xdgOpenCalls().size() == 1; }, 5000));
    EXPECT_EQ (standIns.xdgOpenCalls()[0], store->presetsDirectory.getFullPathName());
    EXPECT_EQ (list().getSelectedId(), 1);
    EXPECT_EQ (current(), "A");
    EXPECT_FLOAT_EQ (input(), 10.0f);
}

// Fault: the listing matched the extension ignoring case while loading appends ".fxb", so
// "Loud.FXB" was listed and loaded nothing.
TEST_F (PresetBarFixture, AFileWithAnUpperCaseExtensionIsNotListed)
{
    writePreset ("Loud.FXB", presetText (99));
    writePreset ("Quiet.fxb", presetText (1));
    makeBar();

    EXPECT_EQ (menuEntries (*list().getRootMenu()), "Quiet 1|--|Open Presets Folder... 1000000");
}

// Fault: picking a preset whose file had gone since the list was read showed that item as current.
TEST_F (PresetBarFixture, AFailedLoadLeavesThePreviousPresetShown)
{
    writeFourPresets();
    makeBar();
    choose (1);

    store->presetsDirectory.getChildFile ("B.fxb").deleteFile();
    choose (2);

    EXPECT_EQ (current(), "A");
    EXPECT_EQ (list().getSelectedId(), 1);
    EXPECT_EQ (list().getText(), "A");
}

// Fault: preset names became paths, so names from a shared preset folder or from the save dialog
// ("~/...", "..\..." listed as "../...") made Load, Save and Delete act outside the presets folder.
TEST_F (PresetBarFixture, PresetNamesNeverReachOutsideThePresetsFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto vendorFolder = store->presetsDirectory.getParentDirectory();

    // Files outside the presets folder that the names would reach.
    const auto homeVictim = home.getChildFile ("Victim.fxb");
    const auto vendorVictim = vendorFolder.getChildFile ("Victim.fxb");
    homeVictim.replaceWithText (presetText (66));
    vendorVictim.replaceWithText (presetText (77));

    // A shared pack: a folder "~" and a file whose name climbs out with backslashes.
    writePreset ("~/Victim.fxb", presetText (11));
    writePreset ("..\\Victim.fxb", presetText (22));
    makeBar();

    // Listed: "~/Victim" is an ordinary folder and name; the climbing name is not listed.
    EXPECT_EQ (listed(), "~/Victim");
    choose (1);
    EXPECT_FLOAT_EQ (input(), 11.0f) << "the file in the folder named ~ loads, not the one in the home folder";

    // Delete of the current "~/Victim" takes the file in the presets folder.
    click (button ("Delete"));
    EXPECT_TRUE (homeVictim.existsAsFile());
    EXPECT_FALSE (inPresets ("~/Victim.fxb").exists());

    // Names with "..", "." or empty parts name no file: load and delete do nothing.
    for (const auto* name : { "../Victim", "Pads/../../Victim", "./Victim", "Pads//Victim", "/Victim" })
    {
        store->loadPreset (name);
        EXPECT_FLOAT_EQ (input(), 11.0f) << name;

        store->currentPreset = name;
        click (button ("Delete"));
        EXPECT_TRUE (vendorVictim.existsAsFile()) << name;
        EXPECT_EQ (store->getPresetFile (name), juce::File()) << name;
    }

    // Save: a folder "~" chosen in the dialog stays below the presets folder; a folder whose name
    // climbs out saves nothing.
    store->currentPreset = juce::String();
    standIns.answerSaveDialogWith (inPresets ("~/Saved.fxb"));
    click (button ("Save"));
    ASSERT_TRUE (pumpUntil ([&] { return inPresets ("~/Saved.fxb").existsAsFile(); }, 5000));
    EXPECT_FALSE (home.getChildFile ("Saved.fxb").exists());

    store->currentPreset = juce::String();
    standIns.forgetCalls();
    standIns.answerSaveDialogWith (inPresets ("..\\Out/Saved.fxb"));
    click (button ("Save"));
    ASSERT_TRUE (pumpUntil ([&] { return standIns.zenityCalls().size() == 1; }, 5000));
    pumpFor (400);
    EXPECT_FALSE (vendorFolder.getChildFile ("Out").exists());
    EXPECT_EQ (current(), "") << "nothing saved, nothing current";

    homeVictim.deleteFile();
}

// Fault: the dialog came up with the presets folder's name, "Presets", typed in as the preset's.
TEST_F (PresetBarFixture, TheSaveDialogFillsInTheCurrentPresetsNameOrNothing)
{
    writeFourPresets();
    makeBar();

    click (button ("Save"));
    ASSERT_TRUE (pumpUntil ([&] { return standIns.zenityCalls().size() == 1; }, 5000));
    EXPECT_FALSE (standIns.zenityCalls()[0].contains ("--filename")) << standIns.zenityCalls()[0];

    choose (4);
    ASSERT_EQ (current(), "Pads/Warm");
    click (button ("Save"));
    ASSERT_TRUE (pumpUntil ([&] { return standIns.zenityCalls().size() == 2; }, 5000));
    EXPECT_TRUE (standIns.zenityCalls()[1].contains ("--filename=Warm.fxb")) << standIns.zenityCalls()[1];
}

// Fault: one Save click moved the host's working folder to the presets folder for good, even when
// cancelled, and left WINDOWID set in the host's environment.
TEST_F (PresetBarFixture, TheSaveDialogLeavesTheHostProcessAsItFoundIt)
{
    const auto hostFolder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qvk-host-" + juce::String (getpid()));
    ASSERT_TRUE (hostFolder.createDirectory());
    ASSERT_TRUE (hostFolder.setAsCurrentWorkingDirectory());
    unsetenv ("WINDOWID");

    // The bar in a focused window, as in a host: the framework hands that window's id to zenity.
    juce::DocumentWindow window ("Host", juce::Colours::black, 0);
    window.setContentNonOwned (&makeBar(), true);
    window.addToDesktop();
    window.setVisible (true);
    window.toFront (true);
    ASSERT_TRUE (pumpUntil ([&] { return window.isActiveWindow(); }, 5000));

    const auto windowId = [] {
        const auto* value = std::getenv ("WINDOWID");
        return juce::String (value != nullptr ? value : "(unset)");
    };
    const auto asItWas = [&] (const char* id) {
        return juce::File::getCurrentWorkingDirectory() == hostFolder && windowId() == id;
    };

    // Cancelled, then chosen: each puts the process back as the dialog ends.
    click (button ("Save"));
    EXPECT_TRUE (pumpUntil ([&] { return standIns.zenityCalls().size() == 1 && asItWas ("(unset)"); }, 5000))
        << juce::File::getCurrentWorkingDirectory().getFullPathName() << " " << windowId();

    standIns.answerSaveDialogWith (inPresets ("Kept.xml"));
    click (button ("Save"));
    ASSERT_TRUE (pumpUntil ([&] { return list().getText() == "Kept"; }, 5000));
    EXPECT_TRUE (asItWas ("(unset)")) << juce::File::getCurrentWorkingDirectory().getFullPathName() << " "
                                      << windowId();

    // Closed with the bar while the dialog is still open: the host's own WINDOWID comes back.
    setenv ("WINDOWID", "4242", 1);
    standIns.holdSaveDialog();
    click (button ("Save"));
    ASSERT_TRUE (pumpUntil ([&] { return standIns.zenityCalls().size() == 3; }, 5000));
    window.clearContentComponent();
    bar.reset();
    EXPECT_TRUE (asItWas ("4242")) << juce::File::getCurrentWorkingDirectory().getFullPathName() << " " << windowId();

    standIns.cancelSaveDialog();
    hostFolder.deleteRecursively();
}

// Fault: "a\b" was saved as a file the listing reads as "a/b" and so never shows: the preset could
// be neither loaded nor deleted from the bar.
TEST_F (PresetBarFixture, ANameTheListCouldNotShowIsRefusedWithAMessage)
{
    writePreset ("A.fxb", presetText (10));
    makeBar();
    choose (1);

    standIns.answerSaveDialogWith (inPresets ("a\\b.xml"));
    click (button ("Save"));

    const auto alert = []() -> juce::AlertWindow* {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* window = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                return window;

        return nullptr;
    };
    ASSERT_TRUE (pumpUntil ([&] { return alert() != nullptr; }, 5000));
    EXPECT_EQ (alert()->getName(), "Preset not saved");
    EXPECT_TRUE (alert()->getDescription().contains ("\"a\\b\"")) << alert()->getDescription();

    EXPECT_FALSE (inPresets ("a\\b.fxb").exists());
    EXPECT_EQ (current(), "A");
    EXPECT_EQ (list().getText(), "A");

    click (*findButton (*alert(), "OK"));
    EXPECT_TRUE (pumpUntil ([&] { return alert() == nullptr; }, 5000));
}

// Fault: after the device address changed (an automatic re-pairing) the store had dropped the
// current preset, but the list still showed it, and Delete then deleted nothing.
TEST_F (PresetBarFixture, TheListAlwaysShowsTheStoresCurrentPreset)
{
    writeFourPresets();
    store->loadPreset ("B");
    makeBar();
    ASSERT_EQ (list().getText(), "B");

    processor->apvts.state.setProperty (VOK::IDs::DEVICE_IP, "192.0.2.20", nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return list().getSelectedId() == 0; }, 5000)) << list().getText();
    EXPECT_EQ (current(), "");

    // A load made elsewhere (a second editor of the same plug-in) shows too.
    store->loadPreset ("Pads/Warm");
    EXPECT_TRUE (pumpUntil ([&] { return list().getText() == "Warm"; }, 5000)) << list().getText();
}
