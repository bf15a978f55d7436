#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A slider in a titled group that stands for one property of the state tree's root: moving it
// writes the property, and a change of the property moves it. The slider keeps to 0 to 10, so a
// value outside is written back as the nearer end.
class LabeledSlider : public juce::GroupComponent, public juce::ValueTree::Listener
{
public:
    LabeledSlider (const juce::Identifier& property, juce::AudioProcessorValueTreeState& parameterState);
    ~LabeledSlider() override;

    // Moves the slider; the property is written when the message loop next runs, and not at all if
    // the slider is gone by then.
    void setValueAsync (double newValue);

    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;

private:
    juce::Slider slider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow };
    juce::AudioProcessorValueTreeState& state;
    const juce::Identifier id;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledSlider)
};

// The device's settings: its screen and LED brightness, which every new panel sets to full.
class DeviceSettingsComponent : public juce::Component
{
public:
    explicit DeviceSettingsComponent (juce::AudioProcessorValueTreeState& parameterState);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    LabeledSlider brightness;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSettingsComponent)
};

// The plug-in's own settings. Each slider starts from its property when the state holds one, so a
// value a preset brought in is kept (within 0 to 10) rather than overwritten.
class PlugInSettingsComponent : public juce::Component
{
public:
    explicit PlugInSettingsComponent (juce::AudioProcessorValueTreeState& parameterState);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    LabeledSlider knobResolution;
    LabeledSlider limitFps;
    LabeledSlider pluginSize;
    juce::ToggleButton ignoreEmptyPresets { "Ignore Empty Presets (ProTools Only)" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugInSettingsComponent)
};

// A window for the settings panels, kept on the desktop but never shown.
class SettingsWindow : public juce::DocumentWindow
{
public:
    SettingsWindow();

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
