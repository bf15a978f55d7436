#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Service
{
// The preset store: XML preset files in one folder under the user's documents folder. Loading a
// preset changes the sound settings and keeps the device link as it is.
class PresetManager : private juce::ValueTree::Listener
{
public:
    explicit PresetManager (juce::AudioProcessorValueTreeState& valueTreeState);
    ~PresetManager() override;

    // The names of all presets (paths below the presets folder, without extension), in natural order.
    juce::StringArray getAllPresets() const;

    // The file a name stands for, or no file when the name breaks the naming rule below.
    juce::File getPresetFile (const juce::String& presetName) const;

    // The naming rule for save, load, delete and the listing alike: why a name cannot be a
    // preset's, or nothing when it can. Every name it lets through saves to a file in the presets
    // folder that the listing shows under that same name.
    juce::String problemWithName (const juce::String& presetName) const;

    // The name a file chosen in the save dialog is saved under: its base name, below the sub-folder
    // of the presets folder it was chosen in.
    juce::String nameForChosenFile (const juce::File& chosenFile) const;

    // Replaces the parameter state with the preset's content, keeping the runtime state.
    void loadPreset (const juce::String& presetName);

    // Writes the current state as a preset into the file chosen in a save dialog; returns the name
    // it was saved under (empty when the name breaks the naming rule and nothing was saved).
    juce::String savePreset (const juce::File& chosenFile);

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Value currentPreset;
    juce::ValueTree deviceIpList;
    const juce::File presetsDirectory;
    static constexpr const char* fileExtension = "fxb";
    const juce::String presetExtension { fileExtension };

    static const juce::Identifier presetNameProperty;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

// What presets leave out: the runtime state of the device link, which a preset must never change.
const juce::Array<juce::Identifier>& runtimeChildren();
const juce::Array<juce::Identifier>& runtimeProperties();

// Takes the first override child away from every direct child of the tree.
void stripParamOverrides (juce::ValueTree tree);
} // namespace Service
