#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace VOK
{
class PluginProcessor;
}

// The host-facing editor: the 1140 x 246 panel, freely scaled at its fixed aspect ratio.
class WrappedQVKEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int panelWidth = 1140;
    static constexpr int panelHeight = 246;

    explicit WrappedQVKEditor (VOK::PluginProcessor& processor);

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrappedQVKEditor)
};
