#pragma once

#include "QVKEditor.h"
#include "SettingsWindow.h"
#include "WindowOnScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace VOK
{
class PluginProcessor;
}

// The editor the host sees: the 1140 x 246 front panel, shown at any size through one uniform scale
// at the panel's fixed aspect ratio. The scale (window width / 1140) is kept in the editor settings
// file, so the next editor, in any of the three deliverables, opens at the same size, made smaller
// when that size does not fit the screen.
class WrappedQVKEditor : public juce::AudioProcessorEditor, public juce::ValueTree::Listener
{
public:
    static constexpr int panelWidth = QVKEditor::panelWidth;
    static constexpr int panelHeight = QVKEditor::panelHeight;
    static constexpr double aspectRatio = static_cast<double> (panelWidth) / panelHeight;

    explicit WrappedQVKEditor (VOK::PluginProcessor& processor);
    ~WrappedQVKEditor() override;

    void resized() override;
    void parentHierarchyChanged() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    QVKEditor& getPanel() { return innerEditor; }

    // The settings file this editor reads and writes (it chose it when it opened), or nullptr.
    juce::PropertiesFile* getSettingsFile() { return settingsFile; }

private:
    // Room left around the editor for the frame and title bar of the window that holds it.
    static constexpr int windowFrameAllowance = 64;
    static constexpr int notFitted = -1;

    // Where the window may lie: the main display's area for windows, less the frame allowance; empty
    // when no display is known.
    static juce::Rectangle<int> screenAreaForWindow();

    QVKEditor innerEditor;
    juce::AudioProcessorValueTreeState* apvts;
    SettingsWindow settingsWindow;
    juce::ApplicationProperties appProperties;
    juce::PropertiesFile* settingsFile = nullptr;
    // The width the editor opened at when the stored scale did not fit the screen; a resize to any
    // other width is the user's and is stored.
    int fittedWidth = notFitted;
    // The standalone's window, put whole on the screen as it first shows.
    std::unique_ptr<WindowOnScreen> standaloneWindowPlacement;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrappedQVKEditor)
};
