#include "bench/BenchSupport.h"
#include "bench/ProcessorProbes.h"

#include "LookAndFeelSlider.h"
#include "PluginProcessor.h"
#include "QVKEditor.h"
#include "QVKImageManager.h"
#include "ScopedWindowManagerAtoms.h"
#include "WrappedQVKEditor.h"
#include "net/SimDeviceControl.h"
#include "vok_ids.h"
#include "vok_knob_widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// qvk_editor_bench MODE, run by tools/run-benchmarks.sh:
//   pictures, knob   the editor's drawing costs, without a processor, a window or a network
//   open, repaint    the whole editor of a processor, on the display (inside the test sandbox and a
//                    test network, as the processor sends as soon as it starts)
//   drag             a knob dragged on the panel -> request at a simulated device
//   windows          the framework's windows at rest, without a processor (on the display)
//   idle             the editor at rest beside its processor: CPU, wake-ups, frames painted
namespace
{
using qvkbench::monotonicMs;
using qvkbench::pumpFor;
using qvkbench::pumpUntil;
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
            std::printf (
                "pictures: decoded sizes: knob strip %.1f MiB, Bypass pictures %.2f MiB each, screen %.2f MiB, "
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

    std::printf (
        "  first run, resident memory added: manager %.1f MiB, green picture %.1f MiB, blue picture %.1f MiB\n",
        firstManager.rssMiB, firstGreen.rssMiB, firstBlue.rssMiB);
    std::printf ("  image manager (strip, Bypass, screen): %s\n",
                 qvkbench::describe (qvkbench::summarize (managerMs), "ms").c_str());
    std::printf ("  green device picture, first request:   %s\n",
                 qvkbench::describe (qvkbench::summarize (greenMs), "ms").c_str());
    std::printf ("  blue device picture, first request:    %s\n",
                 qvkbench::describe (qvkbench::summarize (blueMs), "ms").c_str());

    struct Decoded
    {
        const char* name;
        const char* what;
        const std::vector<double>& ms;
        const Step& first;
    };

    for (const auto& decoded :
         { Decoded { "manager", "image manager (strip, Bypass, screen)", managerMs, firstManager },
           Decoded { "green", "green device picture", greenMs, firstGreen },
           Decoded { "blue", "blue device picture", blueMs, firstBlue } })
    {
        const auto name = std::string ("pictures.") + decoded.name, what = std::string ("decode ") + decoded.what;
        qvkbench::printResult ({ name + ".ms", qvkbench::summarize (decoded.ms).median, "ms", "-", what + ": median" });
        qvkbench::printResult (
            { name + ".mib", decoded.first.rssMiB, "MiB", "-", what + ": resident memory added, first run" });
    }

    // A second manager made while the first still lives gets the framework's cached pictures.
    QVKImageManager first;
    first.getBackgroundImage (true);
    const auto cached = measure ([] {
        QVKImageManager second;
        second.getBackgroundImage (true);
    });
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
    {
        const auto paint = qvkbench::summarize (timeKnobRepaints (scale));
        const auto scaleText = std::to_string (juce::roundToInt (scale));
        std::printf ("  scale %s: %s\n", scaleText.c_str(), qvkbench::describe (paint, "us").c_str());
        qvkbench::printResult ({ "knob.scale" + scaleText, paint.median, "us", "-",
                                 "one knob repainted at scale " + scaleText + ": median" });
    }

    return 0;
}

// A processor as a host holds it, linked to the test network's first device when there is one (its
// values taken, so the panel's controls are on), else searching.
class BenchProcessor
{
public:
    BenchProcessor() : processor (std::make_unique<VOK::PluginProcessor>())
    {
        if (SimDeviceControl::deviceCount() == 0)
            return;

        device.emplace (0);

        if (! pumpUntil (
                [&] {
                    return qvkbench::isPairedWith (*processor, *device)
                           && ! qvkbench::stateFlag (*processor, VOK::IDs::PLUGIN_INIT);
                },
                pairingDeadlineMs))
            throw std::runtime_error ("not linked to the device within 15 s");
    }

    ~BenchProcessor()
    {
        // The editor goes before its processor, as in a host.
        editor.reset();
        processor.reset();
    }

    // The processor's editor, made as a host makes it.
    WrappedQVKEditor& openEditor()
    {
        editor.reset (dynamic_cast<WrappedQVKEditor*> (processor->createEditorIfNeeded()));

        if (editor == nullptr)
            throw std::runtime_error ("the processor made no front panel");

        return *editor;
    }

    void closeEditor() { editor.reset(); }

    const char* describeLink() const { return device ? "paired with a streaming device" : "no device: searching"; }

    // Made first: the editor puts windows on the desktop as soon as it is made.
    const ScopedWindowManagerAtoms atoms;
    std::unique_ptr<VOK::PluginProcessor> processor;
    std::optional<SimDeviceControl> device;
    std::unique_ptr<WrappedQVKEditor> editor;

private:
    static constexpr int pairingDeadlineMs = 15000;
};

// On the desktop as a window of its own, painted once: what a user sees when the editor opens. The
// first frame is painted here rather than on the next vertical blank, so its cost is counted.
void showOnDesktop (juce::Component& editor)
{
    editor.setVisible (true);
    editor.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);

    if (auto* peer = editor.getPeer())
        peer->performAnyPendingRepaintsNow();
}

// Opening the editor at scale 1: made (widgets, pictures, settings file), put on the desktop and its
// first frame painted. The first in the process decodes the pictures; later ones find them in the
// framework's image cache, as a host's second opening does shortly after the first closed.
int benchOpen()
{
    constexpr int warmOpens = 20;
    constexpr int settleMs = 200;
    constexpr double warmGoalMs = 150.0;

    const auto rssStartKiB = residentKiB();
    BenchProcessor host;
    const auto rssProcessorKiB = residentKiB();
    std::vector<double> warmMs, warmMadeMs;
    double coldMs = 0, coldMadeMs = 0;
    long rssOpenKiB = 0;

    for (int open = 0; open <= warmOpens; ++open)
    {
        const auto start = monotonicMs();
        auto& editor = host.openEditor();
        const auto madeAt = monotonicMs();
        showOnDesktop (editor);
        const auto end = monotonicMs();

        if (editor.getWidth() != WrappedQVKEditor::panelWidth)
            std::printf ("  note: the editor opened %d pixels wide, not at scale 1\n", editor.getWidth());

        if (open == 0)
        {
            coldMs = end - start;
            coldMadeMs = madeAt - start;
        }
        else
        {
            warmMs.push_back (end - start);
            warmMadeMs.push_back (madeAt - start);
        }

        pumpFor (settleMs);

        if (open == 0)
            rssOpenKiB = residentKiB();

        host.closeEditor();
        pumpFor (settleMs);
    }

    std::printf ("editor open at scale 1 (made, on the desktop, first frame painted), processor %s\n",
                 host.describeLink());
    std::printf ("  cold (first in the process): %.1f ms, of which made %.1f ms\n", coldMs, coldMadeMs);
    std::printf ("  warm (each after closing the one before, %d opens): %s\n", warmOpens,
                 qvkbench::describe (qvkbench::summarize (warmMs), "ms").c_str());
    std::printf ("    of which made:                                  %s\n",
                 qvkbench::describe (qvkbench::summarize (warmMadeMs), "ms").c_str());
    std::printf (
        "  resident memory: %.1f MiB at start, %.1f MiB with the processor, %.1f MiB with the first editor open\n",
        static_cast<double> (rssStartKiB) / 1024.0, static_cast<double> (rssProcessorKiB) / 1024.0,
        static_cast<double> (rssOpenKiB) / 1024.0);

    const auto warm = qvkbench::summarize (warmMs);
    qvkbench::printResult ({ "open.cold", coldMs, "ms", "-", "editor open at scale 1, cold" });
    qvkbench::printResult ({ "open.warm.median", warm.median, "ms", qvkbench::under (warmGoalMs),
                             "editor open at scale 1, warm: median" });
    qvkbench::printResult (
        { "open.warm.max", warm.max, "ms", qvkbench::under (warmGoalMs), "editor open at scale 1, warm: max" });
    return 0;
}

// The whole front panel painted again and again with the software renderer the window uses, into
// an image of the window's size at the given scale (the copy to the screen not counted). The first
// paint at a scale also renders the buffered device picture at that scale; later ones reuse it.
int benchRepaint()
{
    constexpr int repaints = 200;
    constexpr double frameGoalMs = 8.0;

    BenchProcessor host;
    auto& editor = host.openEditor();
    showOnDesktop (editor);

    std::printf ("full repaint of the front panel, software renderer, %d paints a scale, processor %s\n", repaints,
                 host.describeLink());

    for (const float scale : { 0.5f, 1.0f, 2.0f })
    {
        editor.setSize (juce::roundToInt (WrappedQVKEditor::panelWidth * scale),
                        juce::roundToInt (WrappedQVKEditor::panelHeight * scale));
        pumpFor (100);

        juce::Image frame (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        std::vector<double> times;
        double firstMs = 0;

        for (int i = 0; i <= repaints; ++i)
        {
            const auto start = monotonicMs();
            {
                auto context = editor.getLookAndFeel().createGraphicsContext (frame, {}, frame.getBounds());
                juce::Graphics g (*context);
                editor.paintEntireComponent (g, true);
            }
            const auto ms = monotonicMs() - start;

            if (i == 0)
                firstMs = ms;
            else
                times.push_back (ms);
        }

        const auto paint = qvkbench::summarize (times);
        std::printf ("  scale %.1f (%d x %d): first %.2f ms, then %s\n", static_cast<double> (scale), editor.getWidth(),
                     editor.getHeight(), firstMs, qvkbench::describe (paint, "ms").c_str());

        // The issues set a goal for scale 1 only.
        const auto scaleText = juce::String (scale, 1).toStdString();
        const std::string goal = scale == 1.0f ? qvkbench::under (frameGoalMs) : "-";
        qvkbench::printMedianAndP99 ("repaint.scale" + scaleText, "full panel repaint at scale " + scaleText, paint,
                                     "ms", { goal.c_str(), goal.c_str() });
    }

    return 0;
}

// A knob dragged on the panel as a mouse drags it: pressed, then moved a few pixels at a time, each
// move a random 20 to 60 ms after the device answered the one before, so every change is a lone one,
// and released. Each move goes through the slider's own mouse handling and the real attachment, as
// a gesture; the time is from the move to the device having read the request that carries it.
int benchKnobDrag()
{
    constexpr int warmUpMoves = 10, measuredMoves = 200, movesPerGesture = 40;
    constexpr float pixelsPerMove = 3.0f;
    const juce::String sizeKnob { "3" };

    BenchProcessor host;

    if (! host.device)
    {
        std::fprintf (stderr, "drag: needs a simulated device (tests/net/testnet.py run --devices 1)\n");
        return 2;
    }

    auto& editor = host.openEditor();
    showOnDesktop (editor);

    juce::Slider* slider = nullptr;
    const auto& rows = host.processor->knobParameters;

    for (int i = 0; i < rows.size(); ++i)
        if (rows[i]->parameterID.getParamID() == sizeKnob)
            slider = &editor.getPanel().getKnobs()[i]->slider;

    auto* parameter = host.processor->apvts.getParameter (sizeKnob);

    if (slider == nullptr || parameter == nullptr || ! slider->isEnabled())
    {
        std::fprintf (stderr, "drag: the knob is missing or off\n");
        return 1;
    }

    qvkbench::DeviceLogTail log (host.device->logPath());
    juce::Random random (20240613);
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto centre = slider->getLocalBounds().getCentre().toFloat();
    std::vector<double> latencies;
    int unchanged = 0;

    auto event = [&] (juce::Point<float> at, juce::Time downTime, bool dragged) {
        return juce::MouseEvent (mouse, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, slider, slider, juce::Time::getCurrentTime(),
                                 centre, downTime, 1, dragged);
    };

    for (int move = 0; move < warmUpMoves + measuredMoves;)
    {
        // Each gesture starts in the middle of the range and sweeps up or down from there, short of
        // either end, so every move changes the value.
        slider->setValue (127.5, juce::sendNotificationSync);
        pumpFor (50);

        const auto downTime = juce::Time::getCurrentTime();
        const auto direction = (move / movesPerGesture) % 2 == 0 ? -1.0f : 1.0f;
        slider->mouseDown (event (centre, downTime, false));

        for (int step = 1; step <= movesPerGesture && move < warmUpMoves + measuredMoves; ++step, ++move)
        {
            pumpFor (20 + random.nextInt (40));

            const auto before = parameter->getValue();
            const auto changedAt = monotonicMs();
            slider->mouseDrag (event (centre.translated (0.0f, direction * pixelsPerMove * static_cast<float> (step)),
                                      downTime, true));

            if (parameter->getValue() == before)
            {
                ++unchanged;
                continue;
            }

            const auto path =
                qvkbench::knobRequestPath (sizeKnob.getIntValue(), parameter->convertFrom0to1 (parameter->getValue()));
            qvkbench::DeviceRead read;
            pumpUntil ([&] { return qvkbench::readFromLog (log, path, read); }, 3000);

            if (! read.answered || std::isnan (read.readAt))
            {
                std::fprintf (stderr, "drag move %d (%s) never reached the device\n", move, path.c_str());
                return 1;
            }

            if (move >= warmUpMoves)
                latencies.push_back (read.readAt - changedAt);
        }

        slider->mouseUp (event (centre, downTime, true));
    }

    std::printf (
        "knob dragged on the panel -> request read by the device (through the slider's mouse handling and its attachment, "
        "%zu lone moves of %.0f pixels%s)\n",
        latencies.size(), static_cast<double> (pixelsPerMove), unchanged > 0 ? ", some left the value unchanged" : "");
    const auto latency = qvkbench::summarize (latencies);
    std::printf ("  %s\n", qvkbench::describe (latency, "ms").c_str());
    qvkbench::printMedianAndP99 ("drag", "knob dragged on the panel -> device", latency, "ms", { "<6", "<10" },
                                 "latency.host");
    return 0;
}

// What the framework's windows cost at rest on this display, without a processor: each window on
// the desktop, shown or not, has a timer of its own that ticks at the display's refresh rate (100 Hz
// where the display reports none) to hand out pending repaints. Measured with no window, with one
// shown, with the editor's two hidden settings windows beside it, as the standalone has them, and
// with the shown one alone again.
int benchWindows()
{
    constexpr int settleMs = 2000, measureMs = 20000;
    constexpr int shownWidth = 1140, shownHeight = 246;

    const ScopedWindowManagerAtoms atoms;
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto refreshHz = display != nullptr ? display->verticalFrequencyHz : std::nullopt;

    std::printf ("idle cost of the framework's windows, no processor; the display reports %s\n",
                 refreshHz ? juce::String (*refreshHz, 1).toRawUTF8() : "no refresh rate (the windows tick at 100 Hz)");

    auto measureAtRest = [&] (const char* name, const char* what) {
        qvkbench::runMessageLoopFor (settleMs);
        const auto use = qvkbench::measureCpuOver (measureMs);
        qvkbench::printCpuUse (what, use);
        qvkbench::printResult ({ std::string ("idle.windows.") + name, use.processPercent, "%core", "-",
                                 std::string ("idle CPU, bare windows: ") + what });
    };

    measureAtRest ("none", "no window");

    juce::DocumentWindow shown ("Bare window", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    shown.setUsingNativeTitleBar (true);
    shown.setSize (shownWidth, shownHeight);
    shown.setVisible (true);
    measureAtRest ("shown", "one window shown");

    {
        SettingsWindow firstHidden, secondHidden;
        measureAtRest ("hidden", "one shown and two hidden settings windows");
    }

    // Once more without the hidden ones: the machine's load drifts, so the difference they make is
    // read against both neighbours.
    measureAtRest ("shown_again", "one window shown, again");
    return 0;
}

// Counts the frames the window paints: laid over the whole editor, it is painted whenever any part
// of it is, and lets every click through.
class PaintCounter : public juce::Component
{
public:
    PaintCounter()
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (false);
    }

    void paint (juce::Graphics&) override { ++paints; }

    int paints = 0;
};

// The editor at rest beside a processor as a host runs it: on the desktop, nobody touching it. The
// CPU use of the whole process (processor and editor), each thread's wake-ups, and how often the
// window painted; with a streaming device nothing on the panel changes, so it should not paint.
int benchEditorIdle()
{
    constexpr int settleMs = 3000, measureMs = 30000;
    constexpr double panelGoalPercent = 1.5;

    BenchProcessor host;
    auto& editor = host.openEditor();
    showOnDesktop (editor);

    PaintCounter counter;
    editor.addAndMakeVisible (counter);
    counter.setBounds (editor.getLocalBounds());
    qvkbench::runMessageLoopFor (settleMs);

    std::printf ("the editor at rest on the desktop, processor %s\n", host.describeLink());
    const auto paintsBefore = counter.paints;
    const auto use = qvkbench::measureCpuOver (measureMs);
    qvkbench::printCpuUse ("processor and editor", use);
    const auto painted = counter.paints - paintsBefore;
    std::printf ("  frames painted meanwhile: %d\n", painted);

    // Beside the framework's bare window at rest (the windows benchmark), the floor of any shown
    // window of this framework version.
    const auto state = std::string (host.device ? "paired" : "searching");
    qvkbench::printResult ({ "idle.editor." + state, use.processPercent, "%core",
                             host.device ? qvkbench::under (panelGoalPercent) : "-",
                             "idle CPU, processor and editor open, " + state, "@idle.windows.shown" });
    qvkbench::printResult (
        { "idle.editor.frames", static_cast<double> (painted), "frames", "<=0", "frames painted at rest, " + state });

    editor.removeChildComponent (&counter);
    return 0;
}

const std::initializer_list<qvkbench::BenchMode> modes = {
    { "pictures", benchPictures }, { "knob", benchKnobRepaint }, { "open", benchOpen },
    { "repaint", benchRepaint },   { "drag", benchKnobDrag },    { "windows", benchWindows },
    { "idle", benchEditorIdle },
};
} // namespace

int main (int argc, char** argv)
{
    return qvkbench::runBenchMode (
        argc, argv, modes,
        "pictures|knob|open|repaint|drag|windows|idle (open, repaint, drag and idle inside tests/net/testnet.py run)");
}
