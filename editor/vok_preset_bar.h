#pragma once

#include "ActionAfterPopup.h"
#include "vok_preset_panel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gui
{
// What the framework's desktop save dialog changes for the whole process: it moves the working
// folder to the dialog's start folder and sets WINDOWID for zenity. A plug-in shares that process
// with its host, so both are taken when the dialog opens and put back when this object goes.
class ProcessStateKeeper
{
public:
    ProcessStateKeeper();
    ~ProcessStateKeeper();

private:
    juce::File workingDirectory;
    std::optional<std::string> windowId;

    JUCE_DECLARE_NON_COPYABLE (ProcessStateKeeper)
};

// The preset bar along the top of the front panel: "Save", "<", the preset list (sub-folders as
// sub-menus), ">" and "Delete". The preset store does the preset work; the bar keeps only the names
// of its last refresh and its open save dialog.
class PresetPanel : public juce::Component,
                    private juce::Button::Listener,
                    private juce::ComboBox::Listener,
                    private juce::Value::Listener
{
public:
    static constexpr int openFolderItemId = 1000000;

    explicit PresetPanel (Service::PresetManager& presetManager);
    ~PresetPanel() override;

    // Reads the folder again, rebuilds the list and selects the current preset.
    void loadPresetList();

    // Fills one level of the list's menu: the sub-folders below the prefix, then its presets.
    void addMenuEntries (juce::PopupMenu& menu, const juce::String& prefix);

    void resized() override;

    // A list box that refreshes its items just before its popup opens, so files added from
    // outside show up.
    class RefreshingComboBox : public juce::ComboBox
    {
    public:
        std::function<void()> onBeforePopup;

        void showPopup() override;
    };

private:
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void valueChanged (juce::Value& value) override;

    void launchSaveDialog();
    juce::File saveDialogStart() const;
    void saveAs (const juce::File& chosenFile);
    void step (bool forward);
    void deleteCurrentPreset();
    void selectCurrentPreset();

    Service::PresetManager& presetManager;
    juce::TextButton saveButton;
    juce::TextButton deleteButton;
    juce::TextButton previousButton;
    juce::TextButton nextButton;
    RefreshingComboBox presetBox;
    juce::StringArray presetNames;
    std::unique_ptr<juce::FileChooser> saveChooser;
    // Declared after the dialog, so it goes first and puts the process back as the bar closes.
    std::optional<ProcessStateKeeper> processStateBeforeDialog;
    // What is picked from the list is loaded or revealed once the panel has painted over the list.
    ActionAfterPopup afterList { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
};
} // namespace Gui
