#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Pixel checks shared by the editor tests: pictures are compared with a tolerance, because the
// framework's resampling may round a pixel differently from one drawing route to another.
namespace qvktest
{
// The knob filmstrip as the editor decodes it.
juce::Image knobStrip();

// Pixels in which some channel differs by more than a quarter of full scale between two pictures
// of the same size (premultiplied, as the framework stores them).
int countDifferingPixels (const juce::Image& a, const juce::Image& b);

// Pixels of the picture for which the predicate holds, inside the area (the whole picture if empty).
int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate,
                 juce::Rectangle<int> area = {});

// Fully lit red, as the override lamp is filled.
bool isLampRed (juce::Colour pixel);

bool isTransparent (juce::Colour pixel);
} // namespace qvktest
