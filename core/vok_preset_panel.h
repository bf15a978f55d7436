#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Service
{
// The preset store: XML preset files in one folder under the user's documents folder.
class PresetManager : private juce::ValueTree::Listener
{
public:
    explicit PresetManager (juce::AudioProcessorValueTreeState& valueTreeState);
    ~PresetManager() override;

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Value currentPreset;
    juce::ValueTree deviceIpList;
    const juce::File presetsDirectory;
    const juce::String presetExtension { "fxb" };

    static const juce::Identifier presetNameProperty;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
} // namespace Service
