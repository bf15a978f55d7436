#include "EditorTestSupport.h"
#include "vok_preset_bar.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qvktest;

namespace
{
// The framework picks its dialog once per process, at the first one: with no "which" on PATH it
// finds neither zenity nor kdialog and falls back to its own. Whether it did is the answer.
bool frameworkUsesItsOwnDialog()
{
    const juce::String path (std::getenv ("PATH"));
    const auto nothing = juce::File::createTempFile ("empty-path");
    setenv ("PATH", nothing.getFullPathName().toRawUTF8(), 1);
    const auto native = juce::FileChooser::isPlatformDialogAvailable();
    setenv ("PATH", path.toRawUTF8(), 1);
    return ! native;
}

juce::FileChooserDialogBox* openDialog()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
            return dialog;

    return nullptr;
}

// The row of the dialog's file list that shows the file, or -1.
int rowOf (juce::FileListComponent& files, const juce::String& fileName)
{
    auto& contents = files.directoryContentsList;

    for (int row = 0; row < contents.getNumFiles(); ++row)
        if (contents.getFile (row).getFileName() == fileName)
            return row;

    return -1;
}
} // namespace

// Fault: the bar opened the dialog for saving without letting files be selected; where zenity and
// kdialog are missing the framework's own dialog then listed folders only, so an existing preset
// could be neither seen nor picked to be overwritten.
TEST (PresetBarOwnDialog, ListsTheExistingPresetsAndOverwritesThePickedOne)
{
    if (! frameworkUsesItsOwnDialog())
        GTEST_SKIP() << "a desktop dialog was chosen earlier in this process: run this test on its own";

    auto processor = makeProcessor();
    auto& store = *processor->presetManager;
    store.presetsDirectory.deleteRecursively();
    store.presetsDirectory.createDirectory();
    const auto hall = store.presetsDirectory.getChildFile ("Hall.fxb");
    hall.replaceWithText ("<QVK><PARAM id=\"1\" value=\"11\"/></QVK>");
    auto* input = processor->apvts.getParameter ("1");
    input->setValueNotifyingHost (input->convertTo0to1 (123.0f));

    Gui::PresetPanel bar (store);
    bar.setBounds (0, 0, 1060, 38);
    click (*findButton (bar, "Save"));

    ASSERT_TRUE (pumpUntil ([] { return openDialog() != nullptr; }, 5000));
    auto& dialog = *openDialog();
    auto* files = findChildOfType<juce::FileListComponent> (dialog);
    ASSERT_NE (files, nullptr);
    ASSERT_TRUE (pumpUntil (
        [&] { return rowOf (*files, "Hall.fxb") >= 0 && ! files->directoryContentsList.isStillLoading(); }, 5000))
        << "the dialog lists " << files->directoryContentsList.getNumFiles() << " entries";

    // The user clicks the preset's row and then the dialog's "Save".
    const auto row = files->getRowPosition (rowOf (*files, "Hall.fxb"), true);
    ASSERT_TRUE (pumpUntil ([&] { return files->isShowing(); }, 5000));
    xClickAt (files->localPointToGlobal (row.getCentre()));
    ASSERT_TRUE (pumpUntil ([&] { return findButton (dialog, "Save")->isEnabled(); }, 5000)) << "the file is picked";
    click (*findButton (dialog, "Save"));

    ASSERT_TRUE (pumpUntil ([&] { return store.currentPreset.toString() == "Hall"; }, 5000));
    const auto xml = juce::XmlDocument::parse (hall);
    ASSERT_NE (xml, nullptr);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "1")->getDoubleAttribute ("value"), 123.0);
    EXPECT_EQ (openDialog(), nullptr);

    store.presetsDirectory.getParentDirectory().deleteRecursively();
}
