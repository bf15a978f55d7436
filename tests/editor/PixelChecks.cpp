/*
 * Both counters walk every pixel of an area row by row: one compares two pictures channel by
 * channel against a tolerance, the other applies a predicate such as the lamp and transparency
 * tests defined below.
 */
#include "PixelChecks.h"

#include <BinaryData.h>

#include <cstdlib>

namespace qvktest
{
namespace
{
// 64 of 255 is about a quarter of full scale; a channel must differ by more than this to count.
constexpr int channelTolerance = 64;
constexpr juce::uint8 lit = 200, dark = 60;
} // namespace

juce::Image knobStrip()
{
    return juce::ImageCache::getFromMemory (BinaryData::Potiv2_png, BinaryData::Potiv2_pngSize);
}

int countDifferingPixels (const juce::Image& a, const juce::Image& b)
{
    // Pictures of different sizes count every pixel of the first as differing, so a 10x20 picture
    // against any other size yields 200.
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();

    const auto differs = [] (juce::uint8 x, juce::uint8 y) { return std::abs (int (x) - int (y)) > channelTolerance; };
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            // A pixel counts once however many channels differ; the || stops at the first
            // differing channel.
            count += differs (p.getAlpha(), q.getAlpha()) || differs (p.getRed(), q.getRed())
                             || differs (p.getGreen(), q.getGreen()) || differs (p.getBlue(), q.getBlue())
                         ? 1
                         : 0;
        }

    return count;
}

int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate,
                 juce::Rectangle<int> area)
{
    if (area.isEmpty())
        area = image.getBounds();

    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += predicate (image.getPixelAt (x, y)) ? 1 : 0;

    return count;
}

bool isLampRed (juce::Colour pixel)
{
    return pixel.getAlpha() >= lit && pixel.getRed() >= lit && pixel.getGreen() <= dark && pixel.getBlue() <= dark;
}

bool isTransparent (juce::Colour pixel)
{
    return pixel.getAlpha() == 0;
}
} // namespace qvktest
