#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace VOK
{
// The small red lamp in a knob's corner that shows that the device has taken the knob over.
class OverrideLED : public juce::Component
{
public:
    enum ColourIds
    {
        ledColourId = 0x2000000
    };

    // 10 x 10, red, hidden until its knob is overridden.
    OverrideLED();

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverrideLED)
};

// One knob of the panel: a slider and its override lamp. While the device reports the knob as
// manually overridden (the MANUAL_OVERRIDE child under the knob's "PARAM" child), the lamp is lit
// and the slider ignores the mouse; its value still follows the parameter.
class SliderWithOverrideLED : public juce::Component, private juce::ValueTree::Listener
{
public:
    // paramTree: the "PARAM" child of the state tree that holds the knob's parameter; an invalid
    // tree gives a knob that is never locked.
    explicit SliderWithOverrideLED (juce::ValueTree paramTree);
    ~SliderWithOverrideLED() override;

    void resized() override;

    juce::Slider slider;

private:
    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;

    void showOverride (bool overridden);

    OverrideLED overrideLED;
    juce::ValueTree paramTree;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderWithOverrideLED)
};

// Paints a device picture stretched over the whole component. It keeps its own handle on the
// picture, so what it shows changes only through setImage.
class BackgroundImage : public juce::Component
{
public:
    explicit BackgroundImage (const juce::Image& picture);
    ~BackgroundImage() override;

    // Neither repaints nor drops the component's buffered image: the caller does both, once.
    void setImage (const juce::Image& picture);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    std::unique_ptr<juce::Image> image;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundImage)
};
} // namespace VOK
