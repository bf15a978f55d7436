#pragma once

#include "QVKEditor.h"
#include "SettingsWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace VOK
{
class PluginProcessor;
}

// The editor the host sees: the 1140 x 246 front panel, shown at any size through one uniform scale
// at the panel's fixed aspect ratio. The scale (window width / 1140) is kept in the editor settings
// file, so the next editor, in any of the three deliverables, opens at the same size.
class WrappedQVKEditor : public juce::AudioProcessorEditor, public juce::ValueTree::Listener
{
public:
    static constexpr int panelWidth = QVKEditor::panelWidth;
    static constexpr int panelHeight = QVKEditor::panelHeight;
    static constexpr double aspectRatio = static_cast<double> (panelWidth) / panelHeight;

    explicit WrappedQVKEditor (VOK::PluginProcessor& processor);
    ~WrappedQVKEditor() override;

    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    QVKEditor& getPanel() { return innerEditor; }

    // The settings file this editor reads and writes (it chose it when it opened), or nullptr.
    juce::PropertiesFile* getSettingsFile() { return settingsFile; }

private:
    QVKEditor innerEditor;
    juce::AudioProcessorValueTreeState* apvts;
    SettingsWindow settingsWindow;
    juce::ApplicationProperties appProperties;
    juce::PropertiesFile* settingsFile = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrappedQVKEditor)
};
