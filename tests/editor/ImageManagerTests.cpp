/*
 * Checks that the image manager returns decoded pictures of fixed sizes, that the meter lookup
 * ignores its index and offers no pre-meter picture, and that each background finish is decoded
 * once and then handed out as the same pointer.
 */
#include "editor/QVKImageManager.h"

#include <gtest/gtest.h>

namespace
{
TEST (QVKImageManager, HandsOutTheKnobButtonAndScreenPictures)
{
    QVKImageManager manager;

    ASSERT_NE (manager.getKnobImage(), nullptr);
    EXPECT_EQ (manager.getKnobImage()->getBounds(), juce::Rectangle<int> (250, 45000));
    EXPECT_EQ (manager.getKnobOnImage()->getBounds(), juce::Rectangle<int> (236, 236));
    EXPECT_EQ (manager.getKnobOffImage()->getBounds(), juce::Rectangle<int> (236, 236));

    // One screen picture, whatever the index.
    ASSERT_NE (manager.getMeterImage (0), nullptr);
    EXPECT_EQ (manager.getMeterImage (0)->getBounds(), juce::Rectangle<int> (800, 480));
    // Index 7 yields the very same pointer as index 0, so the index selects nothing.
    EXPECT_EQ (manager.getMeterImage (7), manager.getMeterImage (0));
    EXPECT_EQ (manager.getPreMeterImage (0), nullptr);
    EXPECT_EQ (manager.getNumMeterImages(), 1);
}

TEST (QVKImageManager, DecodesEachDevicePictureOnceOnFirstRequest)
{
    QVKImageManager manager;

    auto* blue = manager.getBackgroundImage (false);
    ASSERT_NE (blue, nullptr);
    EXPECT_EQ (blue->getBounds(), juce::Rectangle<int> (5705, 1042));
    // Pointer equality on a repeat call shows the decoded picture is kept rather than decoded
    // again.
    EXPECT_EQ (manager.getBackgroundImage (false), blue);

    auto* green = manager.getBackgroundImage();
    EXPECT_EQ (green, manager.getBackgroundImage (true));
    EXPECT_NE (green, blue);
    // The two finishes differ in colour, not in layout.
    EXPECT_NE (green->getPixelAt (2852, 100), blue->getPixelAt (2852, 100));
}
} // namespace
