#include "bench/BenchSupport.h"

#include "editor/LookAndFeelSlider.h"
#include "editor/QVKImageManager.h"
#include "editor/vok_knob_widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// qvk_editor_bench pictures|knob: the editor's drawing costs, without a processor, a window or a
// network. Run by tools/run-benchmarks.sh.
namespace
{
using qvkbench::monotonicMs;
using qvkbench::residentKiB;

constexpr int decodeRuns = 5;
constexpr int knobSize = 100;
constexpr int repaintsPerScale = 2000;

// Bytes the decoded pixels take, as the framework stores them.
double pixelMiB (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    return static_cast<double> (pixels.lineStride) * pixels.height / (1024.0 * 1024.0);
}

struct Step
{
    double ms = 0;
    double rssMiB = 0;
};

template <typename Work>
Step measure (Work&& work)
{
    const auto rssBefore = residentKiB();
    const auto start = monotonicMs();
    work();
    return { monotonicMs() - start, static_cast<double> (residentKiB() - rssBefore) / 1024.0 };
}

// One editor's decoding as the panel does it: the manager (knob strip, Bypass pictures, screen
// picture), then the green device picture it always asks for, then the blue one, which it decodes
// only when the blue style is chosen. Each run starts with nothing decoded: the previous manager is
// gone and the framework's image cache has dropped its pictures.
int benchPictures()
{
    std::vector<double> managerMs, greenMs, blueMs;
    Step firstManager, firstGreen, firstBlue;

    for (int run = 0; run < decodeRuns; ++run)
    {
        std::unique_ptr<QVKImageManager> manager;
        const auto managerStep = measure ([&] { manager = std::make_unique<QVKImageManager>(); });
        const auto greenStep = measure ([&] { manager->getBackgroundImage (true); });
        const auto blueStep = measure ([&] { manager->getBackgroundImage (false); });

        if (run == 0)
        {
            firstManager = managerStep;
            firstGreen = greenStep;
            firstBlue = blueStep;
            std::printf ("pictures: decoded sizes: knob strip %.1f MiB, Bypass pictures %.2f MiB each, screen %.2f MiB, "
                         "device picture %.1f MiB each\n",
                         pixelMiB (*manager->getKnobImage()), pixelMiB (*manager->getKnobOnImage()),
                         pixelMiB (*manager->getMeterImage (0)), pixelMiB (*manager->getBackgroundImage (true)));
        }

        managerMs.push_back (managerStep.ms);
        greenMs.push_back (greenStep.ms);
        blueMs.push_back (blueStep.ms);

        manager.reset();
        juce::ImageCache::releaseUnusedImages();
    }

    std::printf ("  first run, resident memory added: manager %.1f MiB, green picture %.1f MiB, blue picture %.1f MiB\n",
                 firstManager.rssMiB, firstGreen.rssMiB, firstBlue.rssMiB);
    std::printf ("  image manager (strip, Bypass, screen): %s\n", qvkbench::describe (qvkbench::summarize (managerMs), "ms").c_str());
    std::printf ("  green device picture, first request:   %s\n", qvkbench::describe (qvkbench::summarize (greenMs), "ms").c_str());
    std::printf ("  blue device picture, first request:    %s\n", qvkbench::describe (qvkbench::summarize (blueMs), "ms").c_str());

    // A second manager made while the first still lives gets the framework's cached pictures.
    QVKImageManager first;
    first.getBackgroundImage (true);
    const auto cached = measure ([] { QVKImageManager second; second.getBackgroundImage (true); });
    std::printf ("  second manager while the first lives (image cache hit): %.3f ms\n", cached.ms);
    return 0;
}

// One knob as the panel draws it, painted again and again into a software image at the given
// scale, the value stepping through the range so that every paint cuts another frame.
std::vector<double> timeKnobRepaints (float scale)
{
    QVKImageManager images;
    LookAndFeelSlider look;
    look.setFilmstrip (*images.getKnobImage());

    VOK::SliderWithOverrideLED knob ({});
    knob.slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.slider.setRange (0.0, 255.0, 0.01);
    knob.slider.setLookAndFeel (&look);
    knob.setSize (knobSize, knobSize);

    const auto pixels = juce::roundToInt (knobSize * scale);
    juce::Image target (juce::Image::ARGB, pixels, pixels, true, juce::SoftwareImageType());
    std::vector<double> times;

    for (int i = 0; i < repaintsPerScale; ++i)
    {
        knob.slider.setValue (255.0 * (i % 180) / 179.0, juce::dontSendNotification);
        target.clear (target.getBounds());

        const auto start = monotonicMs();
        {
            juce::Graphics g (target);
            g.addTransform (juce::AffineTransform::scale (scale));
            knob.paintEntireComponent (g, false);
        }
        times.push_back ((monotonicMs() - start) * 1000.0);
    }

    knob.slider.setLookAndFeel (nullptr);
    return times;
}

int benchKnobRepaint()
{
    std::printf ("knob: one 100 x 100 knob painted with the software renderer, %d paints a scale\n", repaintsPerScale);

    for (const float scale : { 1.0f, 2.0f })
        std::printf ("  scale %.0f: %s\n", static_cast<double> (scale), qvkbench::describe (qvkbench::summarize (timeKnobRepaints (scale)), "us").c_str());

    return 0;
}

struct Mode
{
    const char* name;
    int (*run)();
};

constexpr Mode modes[] = {
    { "pictures", benchPictures },
    { "knob", benchKnobRepaint },
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const char* which = argc > 1 ? argv[1] : "";

    for (const auto& mode : modes)
        if (std::strcmp (which, mode.name) == 0)
            return mode.run();

    std::fprintf (stderr, "usage: %s pictures|knob\n", argv[0]);
    return 2;
}
