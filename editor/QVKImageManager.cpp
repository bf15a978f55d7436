/*
 * Decodes an editor's embedded pictures and hands out pointers to them. The base class decodes the
 * knob strip and both Bypass pictures in its constructor; the derived class decodes its one screen
 * picture there too, but each device picture only on first request, through members a const getter
 * may fill.
 */
#include "editor/QVKImageManager.h"

#include <BinaryData.h>

namespace
{
std::unique_ptr<juce::Image> decode (const char* data, int size)
{
    // Never returns null: a buffer that does not decode still yields an Image, which is then
    // invalid.
    return std::make_unique<juce::Image> (juce::ImageCache::getFromMemory (data, size));
}
} // namespace

ImageManager::ImageManager()
    : knobImage (decode (BinaryData::Potiv2_png, BinaryData::Potiv2_pngSize)),
      knobOnImage (decode (BinaryData::KnobOn_png, BinaryData::KnobOn_pngSize)),
      knobOffImage (decode (BinaryData::KnobOff_png, BinaryData::KnobOff_pngSize))
{
}

ImageManager::~ImageManager() = default;

juce::Image* ImageManager::getKnobImage() const
{
    return knobImage.get();
}

juce::Image* ImageManager::getKnobOnImage() const
{
    return knobOnImage.get();
}

juce::Image* ImageManager::getKnobOffImage() const
{
    return knobOffImage.get();
}

QVKImageManager::QVKImageManager()
{
    meterImages.add (decode (BinaryData::Meter1_QVK_png, BinaryData::Meter1_QVK_pngSize).release());
}

QVKImageManager::~QVKImageManager() = default;

juce::Image* QVKImageManager::getBackgroundImage() const
{
    return getBackgroundImage (true);
}

// The first call for a style decodes it; later calls return the same picture.
juce::Image* QVKImageManager::getBackgroundImage (bool green) const
{
    auto& picture = green ? greenBackground : blueBackground;

    if (picture == nullptr)
        picture = green ? decode (BinaryData::QVK_Background_Green_jpg, BinaryData::QVK_Background_Green_jpgSize)
                        : decode (BinaryData::QVK_Background_Blue_jpg, BinaryData::QVK_Background_Blue_jpgSize);

    return picture.get();
}

// Returns the first screen picture for any index, or null when there is none.
juce::Image* QVKImageManager::getMeterImage (int) const
{
    return meterImages.getFirst();
}

// This product has no such pictures, so it always returns null.
juce::Image* QVKImageManager::getPreMeterImage (int) const
{
    return nullptr;
}

int QVKImageManager::getNumMeterImages() const
{
    return meterImages.size();
}
