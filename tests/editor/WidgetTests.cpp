#include "PixelChecks.h"

#include "vok_ids.h"
#include "LookAndFeelSlider.h"
#include "vok_knob_widgets.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
constexpr int knobSize = 100;
constexpr int stripFrameSize = 250;
constexpr int stripFrames = 180;

// A knob as the panel builds it: a rotary slider without text box over the parameter's range,
// drawn with the filmstrip look.
struct Knob
{
    explicit Knob (const std::optional<juce::Image>& strip)
    {
        if (strip)
            look.setFilmstrip (*strip);

        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange (0.0, 255.0, 0.01);
        slider.setLookAndFeel (&look);
        slider.setSize (knobSize, knobSize);
    }

    ~Knob() { slider.setLookAndFeel (nullptr); }

    juce::Image snapshot (float scale = 1.0f)
    {
        return slider.createComponentSnapshot (slider.getLocalBounds(), true, scale);
    }

    LookAndFeelSlider look;
    juce::Slider slider;
};

// One frame of the strip, drawn stretched over a picture of the given size.
juce::Image expectedFrame (const juce::Image& strip, int frame, int pixels)
{
    juce::Image picture (juce::Image::ARGB, pixels, pixels, true);
    juce::Graphics g (picture);
    g.drawImage (strip.getClippedImage ({ 0, frame * stripFrameSize, stripFrameSize, stripFrameSize }),
                 juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (pixels), static_cast<float> (pixels)));
    return picture;
}

bool allTransparent (const juce::Image& image)
{
    return qvktest::countPixels (image, qvktest::isTransparent) == image.getWidth() * image.getHeight();
}

// Neighbouring frames differ by a pointer step of 1.5 degrees: a few dozen pixels of a 100 x 100
// knob. A knob drawn with the right frame matches it within resampling noise.
constexpr int sameFrameTolerance = 4;
constexpr int neighbourDifference = 12;

struct FrameCase
{
    double value;
    int frame;
};

TEST (LookAndFeelSlider, DrawsTheFrameOfTheValue)
{
    const auto strip = qvktest::knobStrip();
    // The last frame shows only at the exact maximum; the middle truncates 89.5 to 89.
    const FrameCase cases[] = { { 0.0, 0 }, { 127.5, 89 }, { 254.99, 178 }, { 255.0, 179 } };

    for (const float scale : { 1.0f, 2.0f })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "value " << c.value << " at scale " << scale);
            Knob knob (strip);
            knob.slider.setValue (c.value);
            const auto drawn = knob.snapshot (scale);
            const auto pixels = juce::roundToInt (static_cast<float> (knobSize) * scale);
            ASSERT_EQ (drawn.getWidth(), pixels);

            EXPECT_LE (qvktest::countDifferingPixels (drawn, expectedFrame (strip, c.frame, pixels)),
                       sameFrameTolerance);

            for (const int neighbour : { c.frame - 1, c.frame + 1 })
            {
                if (neighbour >= 0 && neighbour < stripFrames)
                {
                    EXPECT_GE (qvktest::countDifferingPixels (drawn, expectedFrame (strip, neighbour, pixels)),
                               neighbourDifference)
                        << "indistinguishable from frame " << neighbour;
                }
            }
        }
}

TEST (LookAndFeelSlider, DrawsOverTheWholeAreaWhateverPositionItIsGiven)
{
    const auto strip = qvktest::knobStrip();
    Knob knob (strip);
    juce::Image drawn (juce::Image::ARGB, knobSize, knobSize, true);
    juce::Graphics g (drawn);
    knob.look.drawRotarySlider (g, 30, 40, knobSize, knobSize, 0.5f, 0.0f, 1.0f, knob.slider);

    EXPECT_LE (qvktest::countDifferingPixels (drawn, expectedFrame (strip, 0, knobSize)), sameFrameTolerance);
}

TEST (LookAndFeelSlider, RowsBelowTheLastWholeFrameAreNeverDrawn)
{
    // Ten 100 x 100 frames, the last in blue, and five spare rows in white below them: fewer spare
    // rows than frames, so they make no frame taller.
    constexpr int frames = 10, spareRows = 5;
    juce::Image strip (juce::Image::ARGB, knobSize, frames * knobSize + spareRows, true);
    strip.clear (strip.getBounds(), juce::Colours::white);
    strip.clear ({ 0, 0, knobSize, (frames - 1) * knobSize }, juce::Colours::red);
    strip.clear ({ 0, (frames - 1) * knobSize, knobSize, knobSize }, juce::Colours::blue);

    Knob knob (strip);
    knob.slider.setValue (255.0);
    const auto drawn = knob.snapshot();

    EXPECT_EQ (qvktest::countPixels (drawn, [] (juce::Colour c) { return c == juce::Colours::blue; }),
               knobSize * knobSize);
}

TEST (LookAndFeelSlider, DrawsNothingWithoutFrames)
{
    // White, so that a frame drawn by mistake would show.
    juce::Image wide (juce::Image::ARGB, 300, 100, true);
    wide.clear (wide.getBounds(), juce::Colours::white);

    struct Case
    {
        const char* name;
        std::optional<juce::Image> strip;
    };

    const Case cases[] = {
        { "no filmstrip given", std::nullopt },
        { "invalid picture", juce::Image() },
        { "picture wider than tall", wide },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Knob knob (c.strip);
        knob.slider.setValue (100.0);
        EXPECT_TRUE (allTransparent (knob.snapshot()));
    }
}

// Fault: a range whose maximum equals its minimum divided by zero and picked an undefined frame.
TEST (LookAndFeelSlider, EmptyRangeDrawsNothingInsteadOfDividingByZero)
{
    Knob knob (qvktest::knobStrip());
    knob.slider.setRange (5.0, 5.0);
    knob.slider.setValue (5.0);

    EXPECT_TRUE (allTransparent (knob.snapshot()));
}

// A "PARAM" child as the state tree holds it, optionally with its override child.
juce::ValueTree paramChild (const char* id)
{
    juce::ValueTree child ("PARAM");
    child.setProperty ("id", id, nullptr);
    return child;
}

juce::ValueTree overrideChild (bool overridden)
{
    juce::ValueTree child (VOK::IDs::MANUAL_OVERRIDE);
    child.setProperty (VOK::IDs::MANUAL_OVERRIDE, overridden, nullptr);
    return child;
}

const juce::Rectangle<int> lampArea { 88, 88, 10, 10 };

// A panel knob on its "PARAM" child, drawn with the real filmstrip.
struct OverrideKnob
{
    explicit OverrideKnob (juce::ValueTree param) : widget (std::move (param))
    {
        look.setFilmstrip (qvktest::knobStrip());
        widget.slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        widget.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        widget.slider.setRange (0.0, 255.0, 0.01);
        widget.slider.setLookAndFeel (&look);
        widget.setSize (knobSize, knobSize);
    }

    ~OverrideKnob() { widget.slider.setLookAndFeel (nullptr); }

    // The lamp's inside is wholly red; its edge pixels blend with the outline and the knob.
    bool lampLit()
    {
        const auto drawn = widget.createComponentSnapshot (widget.getLocalBounds());
        const auto inside = lampArea.reduced (1);
        return qvktest::countPixels (drawn, qvktest::isLampRed, inside) == inside.getWidth() * inside.getHeight();
    }

    bool anyRed()
    {
        return qvktest::countPixels (widget.createComponentSnapshot (widget.getLocalBounds()), qvktest::isLampRed) > 0;
    }

    LookAndFeelSlider look;
    VOK::SliderWithOverrideLED widget;
};

TEST (SliderWithOverrideLED, LampAndLockFollowTheOverrideFlag)
{
    auto param = paramChild ("3");
    param.appendChild (overrideChild (false), nullptr);
    OverrideKnob knob (param);
    auto flag = param.getChildWithName (VOK::IDs::MANUAL_OVERRIDE);

    EXPECT_FALSE (knob.anyRed());
    EXPECT_TRUE (knob.widget.slider.isEnabled());

    flag.setProperty (VOK::IDs::MANUAL_OVERRIDE, true, nullptr);
    EXPECT_TRUE (knob.lampLit());
    EXPECT_EQ (knob.widget.getChildComponent (1)->getBounds(), lampArea);
    EXPECT_FALSE (knob.widget.slider.isEnabled());

    flag.setProperty (VOK::IDs::MANUAL_OVERRIDE, false, nullptr);
    EXPECT_FALSE (knob.anyRed());
    EXPECT_TRUE (knob.widget.slider.isEnabled());
}

// Fault: the lamp followed only changes of the flag, so a knob the device already held when the
// editor opened, or whose override child the first report created already set, stayed free.
TEST (SliderWithOverrideLED, FlagAlreadySetWhenBuiltOrAddedSetLocksTheKnob)
{
    {
        SCOPED_TRACE ("flag true before the knob is built");
        auto param = paramChild ("3");
        param.appendChild (overrideChild (true), nullptr);
        OverrideKnob knob (param);

        EXPECT_TRUE (knob.lampLit());
        EXPECT_FALSE (knob.widget.slider.isEnabled());
    }

    {
        SCOPED_TRACE ("override child added with its flag true");
        auto param = paramChild ("3");
        OverrideKnob knob (param);
        param.appendChild (overrideChild (true), nullptr);

        EXPECT_TRUE (knob.lampLit());
        EXPECT_FALSE (knob.widget.slider.isEnabled());
    }
}

TEST (SliderWithOverrideLED, FlagsElsewhereInTheTreeDoNotReachTheKnob)
{
    juce::ValueTree root ("QVK");
    root.appendChild (paramChild ("3"), nullptr);
    root.appendChild (paramChild ("4"), nullptr);
    OverrideKnob knob (root.getChildWithProperty ("id", "3"));
    OverrideKnob unbound (root.getChildWithProperty ("id", "9"));

    root.setProperty (VOK::IDs::MANUAL_OVERRIDE, true, nullptr);
    root.getChildWithProperty ("id", "4").appendChild (overrideChild (true), nullptr);
    root.getChildWithProperty ("id", "4").getChild (0).setProperty (VOK::IDs::MANUAL_OVERRIDE, false, nullptr);
    root.getChildWithProperty ("id", "4").getChild (0).setProperty (VOK::IDs::MANUAL_OVERRIDE, true, nullptr);

    for (auto* k : { &knob, &unbound })
    {
        EXPECT_FALSE (k->anyRed());
        EXPECT_TRUE (k->widget.slider.isEnabled());
    }
}

TEST (BackgroundImage, StretchesTheWholePictureOverItsArea)
{
    // A device-sized picture in four coloured quarters: each corner of the panel shows its quarter.
    juce::Image picture (juce::Image::RGB, 5705, 1042, true);
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colours::red);
        g.setColour (juce::Colours::lime);
        g.fillRect (2852, 0, 2853, 521);
        g.setColour (juce::Colours::blue);
        g.fillRect (0, 521, 2852, 521);
        g.setColour (juce::Colours::white);
        g.fillRect (2852, 521, 2853, 521);
    }

    VOK::BackgroundImage background (picture);
    background.setSize (1140, 208);
    const auto drawn = background.createComponentSnapshot (background.getLocalBounds());

    EXPECT_EQ (drawn.getPixelAt (1, 1), juce::Colours::red);
    EXPECT_EQ (drawn.getPixelAt (1138, 1), juce::Colours::lime);
    EXPECT_EQ (drawn.getPixelAt (1, 206), juce::Colours::blue);
    EXPECT_EQ (drawn.getPixelAt (1138, 206), juce::Colours::white);
    // The quarters meet in the middle of the panel, as they do in the picture.
    EXPECT_EQ (drawn.getPixelAt (568, 102), juce::Colours::red);
    EXPECT_EQ (drawn.getPixelAt (571, 105), juce::Colours::white);

    background.setImage ({});
    EXPECT_TRUE (allTransparent (background.createComponentSnapshot (background.getLocalBounds())));
}
} // namespace
