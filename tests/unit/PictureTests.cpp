#include <BinaryData.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
struct EmbeddedPicture
{
    const char* name;
    const char* data;
    int size;
    int width;
    int height;
    bool transparent;
};

// Every picture the editor decodes, as the framework's decoder must see it: palette PNGs with a
// transparency table come out with alpha, the opaque palette screen picture and the JPEGs without.
const EmbeddedPicture pictures[] = {
    { "Potiv2_png", BinaryData::Potiv2_png, BinaryData::Potiv2_pngSize, 250, 45000, true },
    { "KnobOn_png", BinaryData::KnobOn_png, BinaryData::KnobOn_pngSize, 236, 236, true },
    { "KnobOff_png", BinaryData::KnobOff_png, BinaryData::KnobOff_pngSize, 236, 236, true },
    { "Menu_png", BinaryData::Menu_png, BinaryData::Menu_pngSize, 52, 52, true },
    { "Menu_Down_png", BinaryData::Menu_Down_png, BinaryData::Menu_Down_pngSize, 52, 52, true },
    { "Meter1_QVK_png", BinaryData::Meter1_QVK_png, BinaryData::Meter1_QVK_pngSize, 800, 480, false },
    { "QVK_Background_Blue_jpg", BinaryData::QVK_Background_Blue_jpg, BinaryData::QVK_Background_Blue_jpgSize, 5705,
      1042, false },
    { "QVK_Background_Green_jpg", BinaryData::QVK_Background_Green_jpg, BinaryData::QVK_Background_Green_jpgSize, 5705,
      1042, false },
    { "logo_png", BinaryData::logo_png, BinaryData::logo_pngSize, 1200, 300, false },
};

TEST (EmbeddedPictures, EachDecodesToItsSize)
{
    for (const auto& picture : pictures)
    {
        SCOPED_TRACE (picture.name);
        const auto image = juce::ImageCache::getFromMemory (picture.data, picture.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), picture.width);
        EXPECT_EQ (image.getHeight(), picture.height);
        EXPECT_EQ (image.hasAlphaChannel(), picture.transparent);
    }
}

TEST (EmbeddedPictures, KnobFramesLieOnATransparentGround)
{
    // The corners of every 250 x 250 frame show the panel through the knob picture.
    const auto strip = juce::ImageCache::getFromMemory (BinaryData::Potiv2_png, BinaryData::Potiv2_pngSize);
    for (int frame = 0; frame < 180; frame += 89)
        EXPECT_EQ (strip.getPixelAt (1, frame * 250 + 1).getAlpha(), 0) << "frame " << frame;
}
} // namespace
