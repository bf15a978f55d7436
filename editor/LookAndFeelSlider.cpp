#include "editor/LookAndFeelSlider.h"

LookAndFeelSlider::~LookAndFeelSlider() = default;

void LookAndFeelSlider::setFilmstrip (const juce::Image& strip)
{
    filmstrip = strip;

    if (! filmstrip.isValid())
    {
        numFrames = 0;
        return;
    }

    numFrames = filmstrip.getHeight() / filmstrip.getWidth();

    // Rows below the last whole frame are never drawn.
    if (numFrames > 0)
    {
        frameWidth = filmstrip.getWidth();
        frameHeight = filmstrip.getHeight() / numFrames;
    }
}

void LookAndFeelSlider::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float, float, float,
                                          juce::Slider& slider)
{
    if (! filmstrip.isValid() || numFrames <= 0)
        return;

    // The frame follows the plain value, not the proportional position the framework passes,
    // which would carry the slider's skew.
    const auto value = static_cast<float> (slider.getValue());
    const auto minimum = static_cast<float> (slider.getMinimum());
    const auto span = static_cast<float> (slider.getMaximum()) - minimum;

    // A range without extent has no position to show; dividing by it would pick an undefined frame.
    if (! (span > 0.0f))
        return;

    const auto position = (value - minimum) / span;
    const auto frame = static_cast<int> (static_cast<float> (numFrames - 1) * position);

    // The frame is cut from the strip as a source rectangle: the tall strip is never copied.
    g.drawImage (filmstrip, 0, 0, width, height, 0, frame * frameHeight, frameWidth, frameHeight);
}
