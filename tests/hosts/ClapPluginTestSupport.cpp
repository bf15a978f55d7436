// SPDX-License-Identifier: GPL-3.0-or-later

#include "ClapPluginTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace qvkhost::claptests
{
using namespace clapabi;

// Both paths come from compile definitions set by the build.
const std::string pluginPath = QVK_CLAP_PLUGIN_PATH;
const std::string exitHostPath = QVK_CLAP_EXIT_HOST_PATH;

namespace
{
// Registered during static initialisation, so DesktopSessionStandIn is set up before the first
// test of any executable that links this file. GoogleTest owns the environment, and the pointer is
// kept only so the call is made.
[[maybe_unused]] const auto* const desktopSession = ::testing::AddGlobalTestEnvironment (new DesktopSessionStandIn);
} // namespace

ClapLibrary& library()
{
    // The library is loaded on first use and shared by every test in the process.
    static ClapLibrary instance (pluginPath);
    return instance;
}

// The position in this vector is the parameter index a host uses in get_info.
const std::vector<ParameterSpec> parametersInHostOrder {
    { "Pre-Delay", 0x370cabd5, 0.0, 255.0, 0.0, knobFlags },
    { "Density", 0x310ca263, 0.0, 255.0, 0.0, knobFlags },
    { "Mix", 0x330ca589, 0.0, 255.0, 0.0, knobFlags },
    { "Input", 0x340ca71c, 0.0, 255.0, 0.0, knobFlags },
    { "Size", 0x360caa42, 0.0, 255.0, 0.0, knobFlags },
    { "Decay", 0x300ca0d0, 0.0, 255.0, 0.0, knobFlags },
    { "Brightness", 0x320ca3f6, 0.0, 255.0, 0.0, knobFlags },
    { "Bypass", 0x350ca8af, 0.0, 1.0, 0.0, switchFlags },
    { "Device Style (Green)", 0x2d05f3e9, 0.0, 1.0, 1.0, switchFlags },
};

// A linear search that throws std::invalid_argument carrying the unknown name. Because the ids
// below are read through it at start-up, a misspelt name stops the executable before any test
// runs.
const ParameterSpec& parameterNamed (const std::string& name)
{
    for (const auto& spec : parametersInHostOrder)
        if (name == spec.name)
            return spec;

    throw std::invalid_argument (name);
}

// These rely on parametersInHostOrder being defined above them in this file, because
// namespace-scope objects in one translation unit are initialised in order of definition.
const clap_id mixId = parameterNamed ("Mix").id;
const clap_id sizeId = parameterNamed ("Size").id;
const clap_id bypassId = parameterNamed ("Bypass").id;
const clap_id styleId = parameterNamed ("Device Style (Green)").id;

std::unique_ptr<ClapInstance> initialisedInstance (HostFeatures features)
{
    auto instance = std::make_unique<ClapInstance> (library(), features);

    // Throwing instead of returning null fails the calling test with a message, so callers need no
    // null check.
    if (! instance->init())
        throw std::runtime_error ("init() failed");

    return instance;
}

std::unique_ptr<ClapInstance> instanceWithoutItsSchedule()
{
    auto instance = initialisedInstance();

    // With no timers registered with the host, the schedule would run on the plug-in's own thread
    // and the instance would not keep still, so this refuses to return it.
    if (instance->timers().empty())
        throw std::runtime_error ("the plug-in runs its messages on a thread of its own, and its schedule with them");

    return instance;
}

void expectBitExactPassThrough (ClapInstance& plugin, int numFrames, bool inPlace)
{
    // Adapts the shared pass-through check to a CLAP instance. The frame count is cast because
    // process() takes an unsigned count.
    qvkhost::expectBitExactPassThrough (numFrames, inPlace, [&plugin] (float** inputs, float** outputs, int frames) {
        EXPECT_EQ (plugin.process (inputs, outputs, static_cast<uint32_t> (frames)), CLAP_PROCESS_CONTINUE);
    });
}

void startAudio (ClapInstance& plugin)
{
    // 48 kHz with blocks of 32 to 512 frames, so callers must process within that range. A failed
    // ASSERT returns only from this helper, so the caller carries on after the recorded failure.
    ASSERT_TRUE (plugin.activate (48000.0, 32, 512));
    ASSERT_TRUE (plugin.startProcessing());
}

bool runLoopUntil (ClapInstance& plugin, LoopDriver driver, const std::function<bool()>& done, milliseconds deadline)
{
    for (const auto end = Clock::now() + deadline; Clock::now() < end;)
    {
        // done() is checked before any work, so a condition that already holds returns at once.
        if (done())
            return true;

        plugin.runCallbacks();

        if (driver == LoopDriver::hostFds || driver == LoopDriver::hostBoth)
            plugin.runReadyFds (5);

        if (driver == LoopDriver::hostTimer || driver == LoopDriver::hostBoth)
            plugin.runTimers();

        // Sleeps 5 ms between rounds except for the drivers that poll the plug-in's descriptors.
        if (driver != LoopDriver::hostFds && driver != LoopDriver::hostBoth)
            std::this_thread::sleep_for (milliseconds (5));
    }

    // Checked once more after the deadline, so a condition met during the last round still counts.
    return done();
}

std::vector<uint8_t> randomBytes (size_t count, unsigned seed)
{
    // The same seed always gives the same bytes.
    std::mt19937 random (seed);
    std::vector<uint8_t> bytes (count);

    for (auto& byte : bytes)
        byte = static_cast<uint8_t> (random());

    return bytes;
}

clap_window clapWindowOf (const HostWindow& window)
{
    clap_window result {};
    result.api = CLAP_WINDOW_API_X11;
    result.x11 = window.window();
    return result;
}

EditorSize editorSize (ClapInstance& plugin)
{
    EditorSize size;
    EXPECT_TRUE (plugin.gui().get_size (&plugin.plugin(), &size.width, &size.height));
    return size;
}

void expectEditorAspectRatio (EditorSize size)
{
    // The expected height is width × 246 / 1140: a width of 1140 needs a height of 245 to 247, and
    // 570 needs 122 to 124.
    EXPECT_NEAR (size.width * 246.0 / 1140.0, size.height, 1.0) << size.width << " x " << size.height;
}

std::vector<ParamValue> randomParameterValues (std::mt19937& random)
{
    std::vector<ParamValue> values;

    for (const auto& spec : parametersInHostOrder)
    {
        // The stepped flag marks the switches. random() % 2 gives 0 or 1, and a knob gets a
        // uniform value in [min, max).
        const bool isSwitch = (spec.flags & CLAP_PARAM_IS_STEPPED) != 0;
        std::uniform_real_distribution<double> knob (spec.minValue, spec.maxValue);
        values.push_back ({ spec.id, isSwitch ? static_cast<double> (random() % 2) : knob (random) });
    }

    return values;
}

std::vector<std::optional<double>> parameterValues (const ClapInstance& plugin)
{
    std::vector<std::optional<double>> values;

    for (const auto& spec : parametersInHostOrder)
        values.push_back (plugin.value (spec.id));

    return values;
}

void expectValuesAsSent (const ClapInstance& plugin, const std::vector<ParamValue>& sent)
{
    for (const auto& value : sent)
    {
        const auto readBack = plugin.value (value.paramId);
        // Stops this helper before a missing value is dereferenced below.
        ASSERT_TRUE (readBack.has_value()) << value.paramId;
        EXPECT_NEAR (*readBack, value.value, readBackTolerance) << std::hex << value.paramId;
    }
}

AudioThread::AudioThread (ClapInstance& pluginIn, std::function<std::vector<ParamValue> (int block)> eventsForIn)
    : plugin (pluginIn), eventsFor (std::move (eventsForIn)), thread ([this] { run(); })
{
}

AudioThread::~AudioThread()
{
    stop();
}

void AudioThread::stop()
{
    // run() tests running before each block, so stop() waits at most for the block in progress.
    // The joinable check makes a second stop, such as the destructor after an explicit stop, do
    // nothing.
    running = false;

    if (thread.joinable())
        thread.join();
}

void AudioThread::run()
{
    // Kept unchanged as the reference, because each block is processed in place on a fresh copy of
    // it.
    const auto input = stereoTestSignal (blockFrames);

    for (int block = 0; running; ++block)
    {
        auto channels = input;
        auto pointers = pointersTo (channels);
        const auto status = plugin.process (pointers.data(), pointers.data(), blockFrames,
                                            eventsFor ? eventsFor (block) : std::vector<ParamValue> {});

        // A block counts as damaged if process() does not return CLAP_PROCESS_CONTINUE, or if
        // firstDifferingFrame gives anything other than -1 for either channel.
        if (status != CLAP_PROCESS_CONTINUE || firstDifferingFrame (channels[0], input[0]) != -1
            || firstDifferingFrame (channels[1], input[1]) != -1)
            ++damaged;

        ++processed;
    }
}

TwoStates twoSavedStates (unsigned seed)
{
    auto source = initialisedInstance();
    std::mt19937 random (seed);
    TwoStates states;

    // One instance makes both projects. The style is appended after the random values, which
    // already include a random style for that id. value() throws if save() returns nothing.
    const auto project = [&] (double style, std::vector<uint8_t>& saved, std::vector<std::optional<double>>& values) {
        auto sent = randomParameterValues (random);
        sent.push_back ({ styleId, style });
        source->flush (sent);
        saved = source->save().value();
        values = parameterValues (*source);
    };

    // The first project uses style 0.0 and the second 1.0. Both draw from one generator in turn,
    // so the same seed gives the same pair of states.
    project (0.0, states.first, states.firstValues);
    project (1.0, states.second, states.secondValues);
    return states;
}
} // namespace qvkhost::claptests
