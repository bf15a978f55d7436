#include "vok_preset_bar.h"

namespace Gui
{
namespace
{
constexpr int margin = 4;
constexpr double saveShare = 0.2;
constexpr double stepShare = 0.1;
constexpr double listShare = 0.4;
} // namespace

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

    loadPresetList();
}

PresetPanel::~PresetPanel()
{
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
    const auto take = [&area, width] (double share)
    { return area.removeFromLeft (static_cast<int> (share * width)).reduced (margin); };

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
        presetManager.presetsDirectory.revealToUser();
    }
    else if (id >= 1 && id <= presetNames.size())
    {
        presetManager.loadPreset (presetNames[id - 1]);
        // A load that fails (the file went away) leaves the previous preset current: the list
        // shows that one, not the item picked.
        selectCurrentPreset();
    }
}

void PresetPanel::launchSaveDialog()
{
    saveChooser = std::make_unique<juce::FileChooser> ("Please enter the name of the preset to save",
                                                       presetManager.presetsDirectory,
                                                       "*." + presetManager.presetExtension,
                                                       true, false, nullptr);

    // The bar owns the dialog: when the bar goes first, the dialog is closed without calling back.
    saveChooser->launchAsync (juce::FileBrowserComponent::saveMode,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto chosen = chooser.getResult();

                                  if (chosen == juce::File())
                                      return;

                                  presetManager.savePreset (chosen);
                                  loadPresetList();
                              });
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
    const auto target = forward ? (current < last ? current + 1 : 0)
                                : (current <= 0 ? last : current - 1);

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
