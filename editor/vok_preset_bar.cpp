#include "vok_preset_bar.h"

#include <cstdlib>

namespace Gui
{
namespace
{
constexpr int margin = 4;
constexpr double saveShare = 0.2;
constexpr double stepShare = 0.1;
constexpr double listShare = 0.4;
constexpr const char* windowIdVariable = "WINDOWID";
} // namespace

ProcessStateKeeper::ProcessStateKeeper() : workingDirectory (juce::File::getCurrentWorkingDirectory())
{
    if (const auto* value = std::getenv (windowIdVariable))
        windowId = value;
}

ProcessStateKeeper::~ProcessStateKeeper()
{
    if (workingDirectory != juce::File())
        workingDirectory.setAsCurrentWorkingDirectory();

    if (windowId.has_value())
        setenv (windowIdVariable, windowId->c_str(), 1);
    else
        unsetenv (windowIdVariable);
}

void PresetPanel::RefreshingComboBox::showPopup()
{
    if (onBeforePopup)
        onBeforePopup();

    juce::ComboBox::showPopup();
}

PresetPanel::PresetPanel (Service::PresetManager& store) : presetManager (store)
{
    saveButton.setButtonText ("Save");
    deleteButton.setButtonText ("Delete");
    previousButton.setButtonText ("<");
    nextButton.setButtonText (">");

    for (auto* button : { &saveButton, &deleteButton, &previousButton, &nextButton })
    {
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (button);
        button->addListener (this);
    }

    presetBox.setTextWhenNothingSelected ("No Preset Selected");
    presetBox.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    presetBox.onBeforePopup = [this] { loadPresetList(); };
    addAndMakeVisible (presetBox);
    presetBox.addListener (this);

    // The list shows whatever the store holds as current, also when the store changes it on its
    // own (a new device address leaves no preset current). The store's value keeps its listeners
    // when it follows a replaced state tree.
    presetManager.currentPreset.addListener (this);

    loadPresetList();
}

PresetPanel::~PresetPanel()
{
    presetManager.currentPreset.removeListener (this);

    for (auto* button : { &saveButton, &deleteButton, &previousButton, &nextButton })
        button->removeListener (this);

    presetBox.removeListener (this);
}

void PresetPanel::loadPresetList()
{
    presetBox.clear (juce::dontSendNotification);
    presetNames = presetManager.getAllPresets();

    auto* menu = presetBox.getRootMenu();
    addMenuEntries (*menu, {});
    menu->addSeparator();
    menu->addItem (openFolderItemId, "Open Presets Folder...", true, false);

    selectCurrentPreset();
}

void PresetPanel::addMenuEntries (juce::PopupMenu& menu, const juce::String& prefix)
{
    juce::StringArray folders;

    for (const auto& name : presetNames)
    {
        if (! name.startsWith (prefix))
            continue;

        const auto rest = name.substring (prefix.length());

        if (! rest.containsChar ('/'))
            continue;

        const auto folder = rest.upToFirstOccurrenceOf ("/", false, false);

        if (folders.contains (folder))
            continue;

        folders.add (folder);
        juce::PopupMenu subMenu;
        addMenuEntries (subMenu, prefix + folder + "/");
        menu.addSubMenu (folder, subMenu, true);
    }

    for (int index = 0; index < presetNames.size(); ++index)
    {
        const auto& name = presetNames[index];
        const auto rest = name.substring (prefix.length());

        if (name.startsWith (prefix) && ! rest.containsChar ('/'))
            menu.addItem (index + 1, rest, true, false);
    }
}

void PresetPanel::resized()
{
    auto area = getLocalBounds().reduced (margin);
    const auto width = static_cast<double> (area.getWidth());
    const auto take = [&area, width] (double share) {
        return area.removeFromLeft (static_cast<int> (share * width)).reduced (margin);
    };

    saveButton.setBounds (take (saveShare));
    previousButton.setBounds (take (stepShare));
    presetBox.setBounds (take (listShare));
    nextButton.setBounds (take (stepShare));
    deleteButton.setBounds (area.reduced (margin));
}

void PresetPanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
        launchSaveDialog();
    else if (button == &previousButton)
        step (false);
    else if (button == &nextButton)
        step (true);
    else if (button == &deleteButton)
        deleteCurrentPreset();
}

void PresetPanel::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &presetBox)
        return;

    const auto id = presetBox.getSelectedId();

    if (id == openFolderItemId)
    {
        selectCurrentPreset();
        afterList.runAfterRepaint ([this] { presetManager.presetsDirectory.revealToUser(); });
    }
    else if (id >= 1 && id <= presetNames.size())
    {
        afterList.runAfterRepaint ([this, name = presetNames[id - 1]] {
            presetManager.loadPreset (name);
            // A load that fails (the file went away) leaves the previous preset current: the list
            // shows that one, not the item picked.
            selectCurrentPreset();
        });
    }
}

void PresetPanel::valueChanged (juce::Value&)
{
    selectCurrentPreset();
}

void PresetPanel::launchSaveDialog()
{
    // The previous dialog puts the process back before this one takes its state.
    saveChooser.reset();
    processStateBeforeDialog.reset();
    processStateBeforeDialog.emplace();

    saveChooser = std::make_unique<juce::FileChooser> ("Please enter the name of the preset to save", saveDialogStart(),
                                                       "*." + presetManager.presetExtension, true, false, nullptr);

    // Files must be selectable: the framework's own dialog shows only folders otherwise, and an
    // existing preset could not be picked to be overwritten. The bar owns the dialog: when the bar
    // goes first, the dialog is closed without calling back.
    saveChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser) {
                                  processStateBeforeDialog.reset();
                                  const auto chosen = chooser.getResult();

                                  if (chosen != juce::File())
                                      saveAs (chosen);
                              });
}

juce::File PresetPanel::saveDialogStart() const
{
    const auto currentFile = presetManager.getPresetFile (presetManager.currentPreset.toString());

    if (currentFile != juce::File())
        return currentFile;

    // The framework hands zenity the start's last path part for its name field, so the folder
    // alone would fill in "Presets"; a start that ends in the separator opens the folder with the
    // field empty. The framework's own dialog leaves the field empty for a folder anyway, and would
    // show the path with the separator as a folder of its own.
    if (! juce::FileChooser::isPlatformDialogAvailable())
        return presetManager.presetsDirectory;

    return juce::File::createFileWithoutCheckingPath (presetManager.presetsDirectory.getFullPathName() + "/");
}

void PresetPanel::saveAs (const juce::File& chosenFile)
{
    const auto name = presetManager.nameForChosenFile (chosenFile);
    const auto problem = presetManager.problemWithName (name);

    // A name the list could never show is not saved, and the user learns why.
    if (name.isNotEmpty() && problem.isNotEmpty())
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("Preset not saved")
                                          .withMessage ("\"" + name + "\" cannot be saved as a preset.\n" + problem)
                                          .withButton ("OK")
                                          .withAssociatedComponent (this),
                                      nullptr);
        return;
    }

    presetManager.savePreset (chosenFile);
    loadPresetList();
}

void PresetPanel::step (bool forward)
{
    // Stepping goes through a fresh listing, and the list is rebuilt from it first, so the item
    // selected afterwards is the preset loaded even when the folder changed since the last refresh.
    loadPresetList();

    if (presetNames.isEmpty())
        return;

    const auto current = presetNames.indexOf (presetManager.currentPreset.toString());
    const auto last = presetNames.size() - 1;
    const auto target = forward ? (current < last ? current + 1 : 0) : (current <= 0 ? last : current - 1);

    presetManager.loadPreset (presetNames[target]);
    selectCurrentPreset();
}

void PresetPanel::deleteCurrentPreset()
{
    const auto name = presetManager.currentPreset.toString();

    if (name.isNotEmpty())
    {
        auto file = presetManager.getPresetFile (name);

        if (file.existsAsFile() && file.deleteFile())
            presetManager.currentPreset = juce::String();
    }

    loadPresetList();
}

void PresetPanel::selectCurrentPreset()
{
    const auto index = presetNames.indexOf (presetManager.currentPreset.toString());
    presetBox.setSelectedId (index + 1, juce::dontSendNotification);
}
} // namespace Gui
