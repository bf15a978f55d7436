#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Draws a rotary slider as one frame of a vertical filmstrip: frames lie one below the other, each
// as wide as the strip, the top one at the slider's minimum and the bottom one at its maximum.
// Every other look stays that of LookAndFeel_V4.
class LookAndFeelSlider : public juce::LookAndFeel_V4
{
public:
    LookAndFeelSlider() = default;
    ~LookAndFeelSlider() override;

    // Keeps a handle on the strip (the pixels are shared, not copied) and derives the frame size
    // from its width: a picture wider than tall, or no picture, has no frames and draws nothing.
    void setFilmstrip (const juce::Image& strip);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    juce::Image filmstrip;
    int numFrames = 0;
    int frameWidth = 0;
    int frameHeight = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeelSlider)
};
