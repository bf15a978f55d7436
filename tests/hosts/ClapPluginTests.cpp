// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built CLAP plug-in as a host sees it: its export, its factory and descriptor, its life cycle,
// audio, parameters, state and editor, and how it runs JUCE's message loop on the host's main
// thread or, for hosts without timers and descriptor watching, on a thread of its own. The plug-in
// starts looking for devices on the network as soon as it exists, so these tests refuse to run
// anywhere but in a network namespace with nothing but loopback (tools/test-sandbox.sh makes one).

#include "ClapTestHost.h"
#include "HostTestSupport.h"
#include "HostWindow.h"
#include "support/StateBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace
{
using namespace qvkhost;
using namespace clapabi;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string pluginPath = QVK_CLAP_PLUGIN_PATH;
const std::string exitHostPath = QVK_CLAP_EXIT_HOST_PATH;

[[maybe_unused]] const auto* const desktopSession = ::testing::AddGlobalTestEnvironment (new DesktopSessionStandIn);

ClapLibrary& library()
{
    static ClapLibrary instance (pluginPath);
    return instance;
}

constexpr HostFeatures hostWithoutLoopSupport { false, false };

struct ParameterSpec
{
    const char* name;
    clap_id id; // the 32-bit FNV-1a of the parameter's ID: saved automation depends on it never changing
    double minValue, maxValue, defaultValue;
    uint32_t flags;
};

constexpr uint32_t knobFlags = CLAP_PARAM_IS_AUTOMATABLE;
constexpr uint32_t switchFlags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED;

// Host order; every knob is the device's 0..255, Bypass starts off and the green device style on.
const std::vector<ParameterSpec> parametersInHostOrder {
    { "Pre-Delay", 0x370cabd5, 0.0, 255.0, 0.0, knobFlags },  { "Density", 0x310ca263, 0.0, 255.0, 0.0, knobFlags },
    { "Mix", 0x330ca589, 0.0, 255.0, 0.0, knobFlags },        { "Input", 0x340ca71c, 0.0, 255.0, 0.0, knobFlags },
    { "Size", 0x360caa42, 0.0, 255.0, 0.0, knobFlags },       { "Decay", 0x300ca0d0, 0.0, 255.0, 0.0, knobFlags },
    { "Brightness", 0x320ca3f6, 0.0, 255.0, 0.0, knobFlags }, { "Bypass", 0x350ca8af, 0.0, 1.0, 0.0, switchFlags },
    { "Device Style (Green)", 0x2d05f3e9, 0.0, 1.0, 1.0, switchFlags },
};

const ParameterSpec& parameterNamed (const std::string& name)
{
    for (const auto& spec : parametersInHostOrder)
        if (name == spec.name)
            return spec;

    throw std::invalid_argument (name);
}

const clap_id mixId = parameterNamed ("Mix").id;
const clap_id sizeId = parameterNamed ("Size").id;
const clap_id bypassId = parameterNamed ("Bypass").id;
const clap_id styleId = parameterNamed ("Device Style (Green)").id;

// An instance that init() accepted.
std::unique_ptr<ClapInstance> initialisedInstance (HostFeatures features = {})
{
    auto instance = std::make_unique<ClapInstance> (library(), features);

    if (! instance->init())
        throw std::runtime_error ("init() failed");

    return instance;
}

// An instance whose processor keeps still: JUCE delivers the processor's schedule (its device
// searches, the first a second after it is made) as messages, and this instance's host offers to run
// them but never does. Its saves then carry only what the test itself changed.
std::unique_ptr<ClapInstance> instanceWithoutItsSchedule()
{
    auto instance = initialisedInstance();

    if (instance->timers().empty())
        throw std::runtime_error ("the plug-in runs its messages on a thread of its own, and its schedule with them");

    return instance;
}

void expectBitExactPassThrough (ClapInstance& plugin, int numFrames, bool inPlace)
{
    qvkhost::expectBitExactPassThrough (numFrames, inPlace, [&plugin] (float** inputs, float** outputs, int frames)
    {
        EXPECT_EQ (plugin.process (inputs, outputs, static_cast<uint32_t> (frames)), CLAP_PROCESS_CONTINUE);
    });
}

void startAudio (ClapInstance& plugin)
{
    ASSERT_TRUE (plugin.activate (48000.0, 32, 512));
    ASSERT_TRUE (plugin.startProcessing());
}

// Who runs JUCE's messages while a test waits.
enum class LoopDriver
{
    hostTimer,   // the host calls on_timer, as a host's timer loop would
    hostFds,     // the host calls on_fd for the plug-in's descriptors that are readable
    hostBoth,    // a host's whole main loop
    pluginThread // the plug-in's own thread: the host does nothing
};

// Runs the host's side of the loop until done() holds or the deadline passes.
bool runLoopUntil (ClapInstance& plugin, LoopDriver driver, const std::function<bool()>& done, milliseconds deadline)
{
    for (const auto end = Clock::now() + deadline; Clock::now() < end;)
    {
        if (done())
            return true;

        plugin.runCallbacks();

        if (driver == LoopDriver::hostFds || driver == LoopDriver::hostBoth)
            plugin.runReadyFds (5);

        if (driver == LoopDriver::hostTimer || driver == LoopDriver::hostBoth)
            plugin.runTimers();

        if (driver != LoopDriver::hostFds && driver != LoopDriver::hostBoth)
            std::this_thread::sleep_for (milliseconds (5));
    }

    return done();
}

std::vector<uint8_t> randomBytes (size_t count, unsigned seed)
{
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

struct EditorSize
{
    uint32_t width = 0, height = 0;
};

EditorSize editorSize (ClapInstance& plugin)
{
    EditorSize size;
    EXPECT_TRUE (plugin.gui().get_size (&plugin.plugin(), &size.width, &size.height));
    return size;
}

// Within a pixel of the editor's aspect ratio of 1140 : 246.
void expectEditorAspectRatio (EditorSize size)
{
    EXPECT_NEAR (size.width * 246.0 / 1140.0, size.height, 1.0) << size.width << " x " << size.height;
}

// A value for every parameter, in host order: anywhere in a knob's range, a switch on or off.
std::vector<ParamValue> randomParameterValues (std::mt19937& random)
{
    std::vector<ParamValue> values;

    for (const auto& spec : parametersInHostOrder)
    {
        const bool isSwitch = (spec.flags & CLAP_PARAM_IS_STEPPED) != 0;
        std::uniform_real_distribution<double> knob (spec.minValue, spec.maxValue);
        values.push_back ({ spec.id, isSwitch ? static_cast<double> (random() % 2) : knob (random) });
    }

    return values;
}

// Every parameter's value, in host order.
std::vector<std::optional<double>> parameterValues (const ClapInstance& plugin)
{
    std::vector<std::optional<double>> values;

    for (const auto& spec : parametersInHostOrder)
        values.push_back (plugin.value (spec.id));

    return values;
}

// The knobs keep their values in hundredths (stored as floats), so what a host reads back is the
// nearest hundredth to what it sent.
constexpr double readBackTolerance = 0.005 + 1.0e-4;

void expectValuesAsSent (const ClapInstance& plugin, const std::vector<ParamValue>& sent)
{
    for (const auto& value : sent)
    {
        const auto readBack = plugin.value (value.paramId);
        ASSERT_TRUE (readBack.has_value()) << value.paramId;
        EXPECT_NEAR (*readBack, value.value, readBackTolerance) << std::hex << value.paramId;
    }
}

// A host's audio thread: processes blocks of 32 frames of the test signal in place, with the events
// eventsFor gives each block, until stopped; counts the blocks and those that did not pass through
// bit for bit.
class AudioThread
{
public:
    static constexpr int blockFrames = 32;

    explicit AudioThread (ClapInstance& pluginIn, std::function<std::vector<ParamValue> (int block)> eventsForIn = {})
        : plugin (pluginIn), eventsFor (std::move (eventsForIn)), thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    int blocks() const noexcept { return processed; }
    int damagedBlocks() const noexcept { return damaged; }

private:
    void run()
    {
        const auto input = stereoTestSignal (blockFrames);

        for (int block = 0; running; ++block)
        {
            auto channels = input;
            auto pointers = pointersTo (channels);
            const auto status = plugin.process (pointers.data(), pointers.data(), blockFrames, eventsFor ? eventsFor (block) : std::vector<ParamValue> {});

            if (status != CLAP_PROCESS_CONTINUE || firstDifferingFrame (channels[0], input[0]) != -1
                || firstDifferingFrame (channels[1], input[1]) != -1)
                ++damaged;

            ++processed;
        }
    }

    ClapInstance& plugin;
    const std::function<std::vector<ParamValue> (int)> eventsFor;
    std::atomic<bool> running { true };
    std::atomic<int> processed { 0 }, damaged { 0 };
    std::thread thread; // last: it starts once everything it uses exists
};

// Two projects with every parameter at other random values, the first on the blue device and the
// second on the green one.
struct TwoStates
{
    std::vector<uint8_t> first, second;
    std::vector<std::optional<double>> firstValues, secondValues;
};

TwoStates twoSavedStates (unsigned seed)
{
    auto source = initialisedInstance();
    std::mt19937 random (seed);
    TwoStates states;

    const auto project = [&] (double style, std::vector<uint8_t>& saved, std::vector<std::optional<double>>& values)
    {
        auto sent = randomParameterValues (random);
        sent.push_back ({ styleId, style });
        source->flush (sent);
        saved = source->save().value();
        values = parameterValues (*source);
    };

    project (0.0, states.first, states.firstValues);
    project (1.0, states.second, states.secondValues);
    return states;
}
} // namespace

//==============================================================================
TEST (ClapBinary, ExportsOnlyItsEntry)
{
    EXPECT_EQ (exportedSymbols (pluginPath), (std::set<std::string> { "clap_entry" }));
}

TEST (ClapBinary, EverySymbolResolvesAgainstItsDependencies)
{
    expectEverySymbolResolves (pluginPath);
}

TEST (ClapEntry, InitialisesOffersThePluginFactoryAndDeinitialisesAgainAndAgain)
{
    for (int round = 0; round < 2; ++round)
    {
        const ClapLibrary opened (pluginPath);
        const auto& entry = opened.entry();

        EXPECT_EQ (entry.clap_version.major, 1u);
        EXPECT_NE (entry.get_factory (CLAP_PLUGIN_FACTORY_ID), nullptr);
        EXPECT_EQ (entry.get_factory ("clap.preset-discovery-factory/2"), nullptr);
        EXPECT_EQ (entry.get_factory (""), nullptr);
    }
}

TEST (ClapFactory, DescribesOnePluginWithTheProductsIdentity)
{
    const auto& factory = library().factory();
    ASSERT_EQ (factory.get_plugin_count (&factory), 1u);
    EXPECT_EQ (factory.get_plugin_descriptor (&factory, 1), nullptr);

    const auto* descriptor = factory.get_plugin_descriptor (&factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (descriptor->clap_version.major, 1u);
    EXPECT_STREQ (descriptor->id, "com.velmora.quovanterklinsar");
    EXPECT_STREQ (descriptor->name, "QuovanterklinsarV2");
    EXPECT_STREQ (descriptor->vendor, "Velmora");
    EXPECT_STREQ (descriptor->version, "2.1.0");
    EXPECT_STREQ (descriptor->description, "QuovanterklinsarV2");
    EXPECT_STREQ (descriptor->url, "");
    EXPECT_STREQ (descriptor->manual_url, "");
    EXPECT_STREQ (descriptor->support_url, "");

    ASSERT_NE (descriptor->features, nullptr);
    EXPECT_STREQ (descriptor->features[0], "audio-effect");
    EXPECT_EQ (descriptor->features[1], nullptr);
}

TEST (ClapFactory, CreatesOnlyItsOwnPluginAndOnlyForAHost)
{
    const auto& factory = library().factory();
    EXPECT_THROW (ClapInstance (library(), {}, "com.velmora.other"), std::runtime_error);
    EXPECT_EQ (factory.create_plugin (&factory, nullptr, "com.velmora.quovanterklinsar"), nullptr);
}

//==============================================================================
TEST (ClapLifecycle, RunsTheWholeCycleRepeatedlyAndIsDestroyedPromptly)
{
    // Hosts destroy plug-ins on their main thread; a slow destroy freezes the whole session. It is
    // checked both at once and after the plug-in started its first device search (1 s in).
    constexpr auto destroyBound = milliseconds (2000);

    struct Case
    {
        const char* name;
        milliseconds aliveFor;
    };

    const Case destroyedAtOnce { "destroyed at once", milliseconds (0) };
    const Case destroyedWhileSearching { "destroyed once the device search has started", milliseconds (1200) };

    for (const auto& cycle : { destroyedAtOnce, destroyedWhileSearching, destroyedAtOnce })
    {
        SCOPED_TRACE (cycle.name);
        auto plugin = initialisedInstance();
        startAudio (*plugin);

        struct Block
        {
            const char* name;
            int frames;
            bool inPlace;
        };

        for (const auto& block : { Block { "largest block", 512, false }, Block { "largest block in place", 512, true },
                                   Block { "smallest block", 32, false }, Block { "odd length in place", 333, true } })
        {
            SCOPED_TRACE (block.name);
            expectBitExactPassThrough (*plugin, block.frames, block.inPlace);
        }

        plugin->stopProcessing();
        plugin->deactivate();

        // Running the host's loop only lets the plug-in reach the state under test; nothing is timed by it.
        runLoopUntil (*plugin, LoopDriver::hostBoth, [] { return false; }, cycle.aliveFor);

        const auto destroyStarted = Clock::now();
        plugin->destroy();
        const auto destroyTook = Clock::now() - destroyStarted;

        EXPECT_LT (destroyTook, destroyBound)
            << "destroy took " << std::chrono::duration_cast<milliseconds> (destroyTook).count() << " ms";
    }
}

TEST (ClapLifecycle, TwoInstancesRunSideBySideAndOutliveEachOther)
{
    auto first = initialisedInstance();
    auto second = initialisedInstance();
    ASSERT_NE (&first->plugin(), &second->plugin());

    first->flush ({ { mixId, 64.0 } });
    second->flush ({ { mixId, 192.0 } });
    EXPECT_EQ (first->value (mixId), 64.0);
    EXPECT_EQ (second->value (mixId), 192.0);

    startAudio (*first);
    startAudio (*second);
    expectBitExactPassThrough (*first, 128, false);
    expectBitExactPassThrough (*second, 64, true);

    first->destroy();

    expectBitExactPassThrough (*second, 64, false);
    EXPECT_EQ (second->value (mixId), 192.0);
}

TEST (ClapLifecycle, SurvivesCallsInAnUnexpectedOrder)
{
    const auto process = [] (ClapInstance& plugin)
    {
        auto channels = stereoTestSignal (64);
        auto pointers = pointersTo (channels);
        return plugin.process (pointers.data(), pointers.data(), 64);
    };

    struct Case
    {
        const char* name;
        std::function<void (ClapInstance&)> calls;
    };

    const Case cases[] {
        { "destroyed without init", [] (ClapInstance&) {} },
        { "process before init", [&] (ClapInstance& plugin) { EXPECT_EQ (process (plugin), CLAP_PROCESS_ERROR); } },
        { "process before activate",
          [&] (ClapInstance& plugin)
          {
              ASSERT_TRUE (plugin.init());
              EXPECT_FALSE (plugin.startProcessing());
              EXPECT_EQ (process (plugin), CLAP_PROCESS_ERROR);
          } },
        { "init twice, activate twice, destroyed while processing",
          [&] (ClapInstance& plugin)
          {
              ASSERT_TRUE (plugin.init());
              EXPECT_TRUE (plugin.init());
              EXPECT_TRUE (plugin.activate (44100.0, 32, 256));
              EXPECT_TRUE (plugin.activate (96000.0, 32, 1024));
              EXPECT_TRUE (plugin.startProcessing());
              EXPECT_EQ (process (plugin), CLAP_PROCESS_CONTINUE);
          } },
        { "deactivated and stopped without being started",
          [&] (ClapInstance& plugin)
          {
              ASSERT_TRUE (plugin.init());
              plugin.stopProcessing();
              plugin.deactivate();
              EXPECT_FALSE (plugin.activate (0.0, 32, 512)) << "no sample rate";
              EXPECT_EQ (process (plugin), CLAP_PROCESS_ERROR);
          } },
        { "extensions used before init",
          [] (ClapInstance& plugin)
          {
              const auto& gui = plugin.gui();
              EXPECT_FALSE (gui.create (&plugin.plugin(), CLAP_WINDOW_API_X11, false));
              gui.destroy (&plugin.plugin());
              EXPECT_EQ (plugin.params().count (&plugin.plugin()), 0u);
              EXPECT_FALSE (plugin.save().has_value());
              EXPECT_FALSE (plugin.load ({ 1, 2, 3 }));
          } },
        { "editor destroyed with the plug-in",
          [] (ClapInstance& plugin)
          {
              ASSERT_TRUE (plugin.init());
              const auto& gui = plugin.gui();
              uint32_t width = 0, height = 0;
              EXPECT_FALSE (gui.get_size (&plugin.plugin(), &width, &height)) << "no editor yet";
              EXPECT_TRUE (gui.create (&plugin.plugin(), CLAP_WINDOW_API_X11, false));
          } },
    };

    for (const auto& sequence : cases)
    {
        SCOPED_TRACE (sequence.name);
        ClapInstance plugin (library());
        sequence.calls (plugin);
        plugin.destroy();
    }
}

//==============================================================================
TEST (ClapAudioPorts, OneStereoInputAndOneStereoOutputProcessedInPlace)
{
    auto plugin = initialisedInstance();
    const auto* ports = plugin->extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);

    clap_audio_port_info input {}, output {};
    ASSERT_EQ (ports->count (&plugin->plugin(), true), 1u);
    ASSERT_EQ (ports->count (&plugin->plugin(), false), 1u);
    ASSERT_TRUE (ports->get (&plugin->plugin(), 0, true, &input));
    ASSERT_TRUE (ports->get (&plugin->plugin(), 0, false, &output));
    EXPECT_FALSE (ports->get (&plugin->plugin(), 1, true, &input));

    for (const auto* port : { &input, &output })
    {
        EXPECT_EQ (port->flags, CLAP_AUDIO_PORT_IS_MAIN) << port->name;
        EXPECT_EQ (port->channel_count, 2u) << port->name;
        EXPECT_STREQ (port->port_type, CLAP_PORT_STEREO) << port->name;
    }

    EXPECT_STREQ (input.name, "Input");
    EXPECT_STREQ (output.name, "Output");
    EXPECT_EQ (input.in_place_pair, output.id);
    EXPECT_EQ (output.in_place_pair, input.id);

    const auto* latency = plugin->extension<clap_plugin_latency> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->get (&plugin->plugin()), 0u);
}

//==============================================================================
TEST (ClapParams, ListsTheNineParametersInHostOrderWithStableIds)
{
    auto plugin = initialisedInstance();
    const auto& params = plugin->params();
    ASSERT_EQ (params.count (&plugin->plugin()), parametersInHostOrder.size());

    for (uint32_t index = 0; index < parametersInHostOrder.size(); ++index)
    {
        const auto& expected = parametersInHostOrder[index];
        SCOPED_TRACE (expected.name);

        clap_param_info info {};
        ASSERT_TRUE (params.get_info (&plugin->plugin(), index, &info));
        EXPECT_STREQ (info.name, expected.name);
        EXPECT_EQ (info.id, expected.id);
        EXPECT_EQ (info.flags, expected.flags);
        EXPECT_STREQ (info.module, "");
        EXPECT_EQ (info.min_value, expected.minValue);
        EXPECT_EQ (info.max_value, expected.maxValue);
        EXPECT_EQ (info.default_value, expected.defaultValue);
        EXPECT_EQ (plugin->value (expected.id), expected.defaultValue) << "a new instance starts at the defaults";
    }

    clap_param_info beyond {};
    EXPECT_FALSE (params.get_info (&plugin->plugin(), static_cast<uint32_t> (parametersInHostOrder.size()), &beyond));
}

TEST (ClapParams, ConvertsValuesToTextAndBack)
{
    auto plugin = initialisedInstance();
    const auto& params = plugin->params();
    const auto* self = &plugin->plugin();

    const auto text = [&] (clap_id id, double value)
    {
        char buffer[CLAP_NAME_SIZE] {};
        return params.value_to_text (self, id, value, buffer, sizeof (buffer)) ? std::optional<std::string> (buffer) : std::nullopt;
    };

    const auto valueOf = [&] (clap_id id, const char* written)
    {
        double value = -1.0;
        return params.text_to_value (self, id, written, &value) ? std::optional<double> (value) : std::nullopt;
    };

    for (const double knobValue : { 0.0, 127.5, 255.0 })
    {
        const auto shown = text (mixId, knobValue);
        ASSERT_TRUE (shown.has_value());
        EXPECT_EQ (std::stod (*shown), knobValue) << *shown;
        EXPECT_EQ (valueOf (mixId, shown->c_str()), knobValue) << *shown;
    }

    EXPECT_EQ (text (bypassId, 0.0), "Off");
    EXPECT_EQ (text (bypassId, 1.0), "On");
    EXPECT_EQ (valueOf (bypassId, "On"), 1.0);
    EXPECT_EQ (valueOf (bypassId, "Off"), 0.0);

    EXPECT_EQ (valueOf (mixId, "loud"), std::nullopt) << "no number in it";
    EXPECT_EQ (valueOf (mixId, ""), std::nullopt);

    constexpr clap_id unknownId = 12345;
    EXPECT_EQ (text (unknownId, 1.0), std::nullopt);
    EXPECT_EQ (valueOf (unknownId, "1"), std::nullopt);
    EXPECT_EQ (plugin->value (unknownId), std::nullopt);

    char tiny[4] {};
    ASSERT_TRUE (params.value_to_text (self, mixId, 127.5, tiny, sizeof (tiny)));
    EXPECT_EQ (std::strlen (tiny), 3u) << "cut to the host's buffer, terminated";
}

TEST (ClapParams, TakesTheHostsValuesClampedAndIgnoresTheUnusable)
{
    struct Case
    {
        const char* name;
        clap_id id;
        double sent;
        double expected; // of the parameter with that id, or of Mix when the id is unknown
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] {
        { "a knob value", mixId, 100.25, 100.25 },
        { "above the range", sizeId, 300.0, 255.0 },
        { "below the range", sizeId, -5.0, 0.0 },
        { "infinity", sizeId, infinity, 255.0 },
        { "not a number", mixId, nan, 0.0 },
        { "a switch on", bypassId, 1.0, 1.0 },
        { "a switch's fraction, cut to its whole part", bypassId, 0.7, 0.0 },
        { "above a switch's range", styleId, 5.0, 1.0 },
        { "an unknown parameter", 12345, 200.0, 0.0 },
    };

    for (const bool viaProcess : { true, false })
    {
        for (const auto& sent : cases)
        {
            SCOPED_TRACE (std::string (sent.name) + (viaProcess ? " in process()" : " in flush()"));
            auto plugin = initialisedInstance();

            if (viaProcess)
            {
                startAudio (*plugin);
                auto channels = stereoTestSignal (32);
                auto pointers = pointersTo (channels);
                EXPECT_EQ (plugin->process (pointers.data(), pointers.data(), 32, { { sent.id, sent.sent } }), CLAP_PROCESS_CONTINUE);
            }
            else
            {
                plugin->flush ({ { sent.id, sent.sent } });
            }

            const auto readBack = plugin->value (sent.id) ? sent.id : mixId;
            EXPECT_EQ (plugin->value (readBack), sent.expected);
            // The host made these changes itself: reporting them back would record them twice.
            EXPECT_TRUE (plugin->takeEvents().empty());
            EXPECT_EQ (plugin->flushRequests(), 0);
        }
    }
}

TEST (ClapParams, EveryParameterTakesRandomValuesAndReadsItsOwnTextsBack)
{
    auto plugin = initialisedInstance();
    const auto& params = plugin->params();
    const auto* self = &plugin->plugin();
    std::mt19937 random (12);

    for (int round = 0; round < 40; ++round)
    {
        const auto sent = randomParameterValues (random);
        plugin->flush (sent);
        expectValuesAsSent (*plugin, sent);

        for (const auto& [id, value] : sent)
        {
            SCOPED_TRACE (testing::Message() << std::hex << id << std::dec << " at " << value);
            char shown[CLAP_NAME_SIZE] {};
            ASSERT_TRUE (params.value_to_text (self, id, value, shown, sizeof (shown)));

            // A user who types what the host shows gets the value it showed, and the host shows it alike.
            double typed = -1.0;
            ASSERT_TRUE (params.text_to_value (self, id, shown, &typed)) << shown;
            EXPECT_NEAR (typed, *plugin->value (id), 1.0e-4) << shown;

            char shownAgain[CLAP_NAME_SIZE] {};
            ASSERT_TRUE (params.value_to_text (self, id, typed, shownAgain, sizeof (shownAgain)));
            EXPECT_STREQ (shownAgain, shown);
        }
    }
}

TEST (ClapParams, EventsInProcessAndInFlushSetTheSameValuesAndUnknownIdsChangeNothing)
{
    auto viaProcess = initialisedInstance();
    auto viaFlush = initialisedInstance();
    startAudio (*viaProcess);
    auto channels = stereoTestSignal (32);
    auto pointers = pointersTo (channels);
    std::mt19937 random (21);

    const auto processEvents = [&] (const std::vector<ParamValue>& events)
    { EXPECT_EQ (viaProcess->process (pointers.data(), pointers.data(), 32, events), CLAP_PROCESS_CONTINUE); };

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const auto sent = randomParameterValues (random);
        processEvents (sent);
        viaFlush->flush (sent);
        EXPECT_EQ (parameterValues (*viaProcess), parameterValues (*viaFlush));
        expectValuesAsSent (*viaFlush, sent);

        // Ids a host may hold from another plug-in, or from nowhere.
        std::vector<ParamValue> unknown;

        for (int event = 0; event < 16; ++event)
        {
            clap_id id = static_cast<clap_id> (random());

            if (! viaFlush->value (id).has_value())
                unknown.push_back ({ id, static_cast<double> (random() % 256) });
        }

        const auto before = parameterValues (*viaFlush);
        processEvents (unknown);
        viaFlush->flush (unknown);
        EXPECT_EQ (parameterValues (*viaProcess), before);
        EXPECT_EQ (parameterValues (*viaFlush), before);
    }

    // Values the host set itself are not reported back to it.
    EXPECT_TRUE (viaProcess->takeEvents().empty());
    EXPECT_TRUE (viaFlush->takeEvents().empty());
}

//==============================================================================
TEST (ClapState, ASavedStateCarriesTheProjectIntoAFreshInstance)
{
    auto saved = instanceWithoutItsSchedule();
    auto restored = instanceWithoutItsSchedule();
    auto again = instanceWithoutItsSchedule();

    saved->flush ({ { parametersInHostOrder[0].id, 63.75 }, { parameterNamed ("Input").id, 127.5 },
                    { parameterNamed ("Brightness").id, 255.0 }, { bypassId, 1.0 }, { styleId, 0.0 } });

    // Hosts write into pipes and files that take a few bytes at a time.
    const auto state = saved->save (7);
    ASSERT_TRUE (state.has_value());
    ASSERT_GT (state->size(), 9u);
    EXPECT_EQ (saved->save(), state) << "the stream's pieces change nothing";

    ASSERT_TRUE (restored->load (*state, 5));

    for (const auto& parameter : parametersInHostOrder)
        EXPECT_EQ (restored->value (parameter.id), saved->value (parameter.id)) << parameter.name;

    EXPECT_GE (restored->valueRescans(), 1) << "the host reads the loaded values again";

    // A state saved from the restored instance, loaded once more, saves to the same bytes.
    const auto secondSave = restored->save();
    ASSERT_TRUE (secondSave.has_value());
    ASSERT_TRUE (again->load (*secondSave));
    EXPECT_EQ (again->save(), secondSave);
}

// A project edited by hand or written by another program may hold values outside the parameters'
// ranges; the host must see each one clamped into its range, in what it reads after the load and in
// what the plug-in sends it.
TEST (ClapState, RestoredValuesOutsideTheirRangesReachTheHostClamped)
{
    auto plugin = initialisedInstance();

    struct Case
    {
        const char* name;
        double before, restored;
    };
    const Case cases[] { { "Bypass", 0.0, 1.0 }, { "Size", 127.5, 255.0 }, { "Decay", 127.5, 0.0 }, { "Mix", 127.5, 255.0 } };

    std::vector<ParamValue> before;
    for (const auto& c : cases)
        before.push_back ({ parameterNamed (c.name).id, c.before });

    plugin->flush (before);
    plugin->takeEvents();

    ASSERT_TRUE (plugin->load (qvktest::stateBlockWithText ("<QVK><PARAM id=\"0\" value=\"2\"/><PARAM id=\"3\" value=\"300\"/>"
                                                            "<PARAM id=\"5\" value=\"-7\"/><PARAM id=\"6\" value=\"1e9\"/></QVK>")));

    for (const auto& c : cases)
        EXPECT_EQ (plugin->value (parameterNamed (c.name).id), c.restored) << c.name;

    plugin->flush();

    for (const auto& event : plugin->takeEvents())
    {
        if (event.type != CLAP_EVENT_PARAM_VALUE)
            continue;

        const auto spec = std::find_if (parametersInHostOrder.begin(), parametersInHostOrder.end(), [&] (const auto& p) { return p.id == event.paramId; });
        ASSERT_NE (spec, parametersInHostOrder.end());
        EXPECT_GE (event.value, spec->minValue) << spec->name;
        EXPECT_LE (event.value, spec->maxValue) << spec->name;
    }
}

TEST (ClapState, StreamsThatCarryNoStateAreRefusedAndChangeNothing)
{
    auto source = initialisedInstance();
    const auto state = source->save();
    ASSERT_TRUE (state.has_value());

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool failAtEnd;
    };

    // A host told that a load worked keeps the project as restored; only a refusal lets it say so.
    const Case cases[] {
        { "an empty stream", {}, false },
        { "a stream that fails after the whole state", *state, true },
        { "16 bytes of noise", randomBytes (16, 5), false },
        { "a truncated state", std::vector<uint8_t> (state->begin(), state->begin() + static_cast<long> (state->size() / 2)), false },
        { "1 MB of noise", randomBytes (1024 * 1024, 3), false },
    };

    for (const auto& stream : cases)
    {
        SCOPED_TRACE (stream.name);
        auto plugin = initialisedInstance();
        plugin->flush ({ { sizeId, 42.0 } });
        const auto before = parameterValues (*plugin);

        EXPECT_FALSE (plugin->load (stream.bytes, 4096, stream.failAtEnd));
        EXPECT_EQ (parameterValues (*plugin), before);
        EXPECT_EQ (plugin->valueRescans(), 0) << "nothing changed for the host to read again";
    }

    EXPECT_FALSE (source->save (0).has_value()) << "a stream that takes nothing";
}

TEST (ClapState, ASaveRestoredIntoItsOwnInstanceSavesToTheSameBytesThroughStreamsOfEveryPieceSize)
{
    auto plugin = instanceWithoutItsSchedule();
    auto fresh = instanceWithoutItsSchedule();
    std::mt19937 random (7);
    const auto sent = randomParameterValues (random);
    plugin->flush (sent);

    const auto state = plugin->save();
    ASSERT_TRUE (state.has_value());

    // Pipes and buffered file streams move anything from one byte per call up.
    for (size_t bytesPerCall = 1; bytesPerCall <= 7; ++bytesPerCall)
    {
        SCOPED_TRACE (bytesPerCall);
        EXPECT_EQ (plugin->save (bytesPerCall), state);
        ASSERT_TRUE (plugin->load (*state, bytesPerCall));
        EXPECT_EQ (plugin->save(), state) << "restoring a save changes nothing that the next save writes";
    }

    ASSERT_TRUE (fresh->load (*state, 1));
    EXPECT_EQ (parameterValues (*fresh), parameterValues (*plugin));
    expectValuesAsSent (*fresh, sent);
}

// A block cut short holds a part of its XML text, and restores what that text holds. The parameter
// values are elements inside the root element, and XML cut off inside them is no document: such a cut
// restores nothing. A cut inside the root's start tag leaves a root element with the attributes
// before the cut (the paired serial restores from that, no parameter does); a cut inside the root's
// end tag leaves every parameter whole, and all of them restore. Load returns true exactly when the
// processor restored something, because only then did anything change: a host told of a failure
// must be able to rely on the plug-in being as it was.
TEST (ClapState, ABlockCutShortRestoresWhatItsTextHolds)
{
    auto source = initialisedInstance();
    std::mt19937 random (9);
    source->flush (randomParameterValues (random));
    const auto state = source->save();
    ASSERT_TRUE (state.has_value());
    ASSERT_EQ (state->back(), 0) << "the text ends with a zero byte";
    const auto saved = parameterValues (*source);

    constexpr size_t headerSize = 8;
    const std::string text (state->begin() + headerSize, state->end() - 1);
    const auto rootStartTagEnd = headerSize + text.find ('>', text.find ("<QVK"));
    const auto rootEndTagStart = headerSize + text.rfind ("</QVK");

    auto plugin = initialisedInstance();
    int restores = 0;

    for (size_t kept = 0; kept + 1 < state->size(); ++kept)
    {
        SCOPED_TRACE (testing::Message() << kept << " of " << state->size() << " bytes");
        const std::vector<uint8_t> cut (state->begin(), state->begin() + static_cast<long> (kept));
        const auto before = parameterValues (*plugin);
        const bool loaded = plugin->load (cut);
        const auto after = parameterValues (*plugin);
        restores += loaded ? 1 : 0;

        if (loaded)
        {
            ASSERT_TRUE (after == before || after == saved) << "parameters restored in part";
        }
        else
        {
            ASSERT_EQ (after, before) << "a refused block changed the parameters";
        }

        if (kept > rootStartTagEnd && kept <= rootEndTagStart)
        {
            ASSERT_FALSE (loaded) << "cut inside the parameters";
        }
    }

    EXPECT_EQ (plugin->valueRescans(), restores) << "the host reads the values again after each restore, and only then";

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };

    auto longerLength = *state;
    longerLength[5] = static_cast<uint8_t> (longerLength[5] + 1); // 256 bytes more than there are

    for (const auto& whole : { Case { "without its zero byte", std::vector<uint8_t> (state->begin(), state->end() - 1) },
                               Case { "with a length field beyond its end", longerLength } })
    {
        SCOPED_TRACE (whole.name);
        auto restored = initialisedInstance();
        EXPECT_TRUE (restored->load (whole.bytes));
        EXPECT_EQ (parameterValues (*restored), saved);
    }
}

//==============================================================================
TEST (ClapGui, EmbedsItsEditorInTheHostsX11WindowAndLeavesNothingBehind)
{
    auto plugin = initialisedInstance();
    const auto& gui = plugin->gui();
    const auto* self = &plugin->plugin();

    EXPECT_TRUE (gui.is_api_supported (self, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui.is_api_supported (self, CLAP_WINDOW_API_X11, true)) << "embedded only";
    EXPECT_FALSE (gui.is_api_supported (self, "wayland", false));

    const char* api = nullptr;
    bool isFloating = true;
    ASSERT_TRUE (gui.get_preferred_api (self, &api, &isFloating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (isFloating);

    EXPECT_FALSE (gui.create (self, CLAP_WINDOW_API_X11, true));
    ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE (gui.set_scale (self, 1.0));
    expectEditorAspectRatio (editorSize (*plugin));

    HostWindow window;
    const auto clapWindow = clapWindowOf (window);
    ASSERT_TRUE (gui.set_parent (self, &clapWindow));
    EXPECT_TRUE (gui.show (self));
    EXPECT_TRUE (runLoopUntil (*plugin, LoopDriver::hostBoth, [&] { return window.children().size() == 1; }, milliseconds (3000)));

    EXPECT_TRUE (gui.hide (self));
    EXPECT_TRUE (gui.show (self));

    gui.destroy (self);
    EXPECT_TRUE (runLoopUntil (*plugin, LoopDriver::hostBoth, [&] { return window.children().empty(); }, milliseconds (3000)));
}

TEST (ClapGui, ResizesOnlyToSizesItsEditorAllows)
{
    auto plugin = initialisedInstance();
    const auto& gui = plugin->gui();
    const auto* self = &plugin->plugin();
    ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));

    ASSERT_TRUE (gui.can_resize (self));
    clap_gui_resize_hints hints {};
    ASSERT_TRUE (gui.get_resize_hints (self, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally);
    EXPECT_TRUE (hints.can_resize_vertically);
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    EXPECT_EQ (uint64_t { hints.aspect_ratio_width } * 246, uint64_t { hints.aspect_ratio_height } * 1140) << "1140 : 246";

    const auto initial = editorSize (*plugin);

    struct Case
    {
        const char* name;
        uint32_t width, height;
    };

    for (const auto& proposal : { Case { "wider", 1600, 246 }, Case { "taller", 1140, 400 }, Case { "both, unevenly", 1500, 250 },
                                  Case { "far too small", 10, 10 }, Case { "far too large", 10000, 10000 },
                                  Case { "the current size", initial.width, initial.height } })
    {
        SCOPED_TRACE (proposal.name);
        EditorSize adjusted { proposal.width, proposal.height };
        ASSERT_TRUE (gui.adjust_size (self, &adjusted.width, &adjusted.height));
        // The aspect ratio is the editor's only constraint: no size is too small or too large.
        expectEditorAspectRatio (adjusted);

        EditorSize adjustedAgain = adjusted;
        ASSERT_TRUE (gui.adjust_size (self, &adjustedAgain.width, &adjustedAgain.height));
        EXPECT_EQ (adjustedAgain.width, adjusted.width) << "an allowed size stays as it is";
        EXPECT_EQ (adjustedAgain.height, adjusted.height);

        EXPECT_TRUE (gui.set_size (self, adjusted.width, adjusted.height));
        const auto size = editorSize (*plugin);
        EXPECT_EQ (size.width, adjusted.width);
        EXPECT_EQ (size.height, adjusted.height);
    }

    EXPECT_FALSE (gui.set_size (self, 10, 10)) << "not a size the editor allows";
    expectEditorAspectRatio (editorSize (*plugin));
}

TEST (ClapGui, DrawsAtTheHostsScale)
{
    auto plugin = initialisedInstance();
    const auto& gui = plugin->gui();
    const auto* self = &plugin->plugin();

    // A scale given before the editor exists applies to it.
    ASSERT_TRUE (gui.set_scale (self, 2.0));
    ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));
    const auto doubled = editorSize (*plugin);

    ASSERT_TRUE (gui.set_scale (self, 1.0));
    const auto single = editorSize (*plugin);
    EXPECT_EQ (doubled.width, single.width * 2);
    EXPECT_EQ (doubled.height, single.height * 2);

    ASSERT_TRUE (gui.set_scale (self, 1.5));
    const auto oneAndAHalf = editorSize (*plugin);
    EXPECT_NEAR (oneAndAHalf.width, single.width * 1.5, 1.0);
    EXPECT_NEAR (oneAndAHalf.height, single.height * 1.5, 1.0);

    EXPECT_FALSE (gui.set_scale (self, 0.0));
    EXPECT_FALSE (gui.set_scale (self, std::numeric_limits<double>::quiet_NaN()));
}

// The host's scale belongs to the display, the size to the user: the settings file keeps only the
// user's scale, so a project opens at the same size on a display of another scale.
TEST (ClapGui, OpensResizesAndClosesAtTheHostsScaleAndStoresOnlyTheUsersScale)
{
    constexpr double hostScale = 1.5, usersScale = 0.75;
    auto plugin = initialisedInstance();
    const auto& gui = plugin->gui();
    const auto* self = &plugin->plugin();
    ASSERT_TRUE (gui.set_scale (self, hostScale));
    ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));

    // Nothing stored on this desktop yet: the design size at the host's scale.
    const auto opened = editorSize (*plugin);
    EXPECT_EQ (opened.width, 1710u);
    EXPECT_EQ (opened.height, 369u);

    HostWindow window (static_cast<int> (opened.width), static_cast<int> (opened.height));
    const auto clapWindow = clapWindowOf (window);
    ASSERT_TRUE (gui.set_parent (self, &clapWindow));
    ASSERT_TRUE (gui.show (self));
    const auto deviceShownAt = [&window] (double scale)
    { return showsGreenDevice (window.pluginPixel (static_cast<int> (devicePictureX * scale), static_cast<int> (devicePictureY * scale))); };
    EXPECT_TRUE (runLoopUntil (*plugin, LoopDriver::hostBoth, [&] { return deviceShownAt (hostScale); }, milliseconds (5000)));

    // The user drags the host's frame smaller.
    EditorSize smaller { static_cast<uint32_t> (std::lround (1140 * usersScale * hostScale)), static_cast<uint32_t> (std::lround (246 * usersScale * hostScale)) };
    ASSERT_TRUE (gui.adjust_size (self, &smaller.width, &smaller.height));
    ASSERT_TRUE (gui.set_size (self, smaller.width, smaller.height));
    // Fault: at a fractional scale the editor took a size a pixel taller than the host's window.
    const auto reported = editorSize (*plugin);
    EXPECT_EQ (reported.width, smaller.width);
    EXPECT_EQ (reported.height, smaller.height);
    window.resize (static_cast<int> (smaller.width), static_cast<int> (smaller.height));
    const auto smallerSize = std::make_pair (static_cast<int> (smaller.width), static_cast<int> (smaller.height));
    EXPECT_TRUE (runLoopUntil (*plugin, LoopDriver::hostBoth, [&] { return window.pluginSize() == smallerSize && deviceShownAt (usersScale * hostScale); },
                               milliseconds (5000)))
        << "the device picture fills the new size";

    // Closing writes the change still waiting for its delay.
    gui.destroy (self);
    const auto stored = storedEditorScale();
    ASSERT_TRUE (stored.has_value());
    EXPECT_NEAR (*stored, smaller.width / hostScale / 1140.0, 0.002) << "the user's own scale, without the host's";

    // The next editor, on a display of another scale, opens at the user's size.
    auto next = initialisedInstance();
    ASSERT_TRUE (next->gui().set_scale (&next->plugin(), 1.0));
    ASSERT_TRUE (next->gui().create (&next->plugin(), CLAP_WINDOW_API_X11, false));
    EXPECT_NEAR (editorSize (*next).width, 1140 * *stored, 1.0);
    next->gui().destroy (&next->plugin());
}

//==============================================================================
TEST (ClapMessageLoop, RegistersATimerAndJucesDescriptorsWithTheHostAndRemovesThem)
{
    auto plugin = initialisedInstance();

    const auto timers = plugin->timers();
    ASSERT_EQ (timers.size(), 1u);
    EXPECT_GT (timers.begin()->second, 0u);
    EXPECT_LE (timers.begin()->second, 50u) << "often enough for an editor";

    // JUCE's message queue; the editor adds its X connection.
    const auto withoutEditor = plugin->watchedFds();
    EXPECT_FALSE (withoutEditor.empty());

    HostWindow window;
    const auto clapWindow = clapWindowOf (window);
    ASSERT_TRUE (plugin->gui().create (&plugin->plugin(), CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (plugin->gui().set_parent (&plugin->plugin(), &clapWindow));
    EXPECT_GT (plugin->watchedFds().size(), withoutEditor.size());

    plugin->destroy();
    EXPECT_TRUE (plugin->timers().empty());
    EXPECT_TRUE (plugin->watchedFds().empty());
}

TEST (ClapMessageLoop, TheEditorPaintsWhicheverWayTheLoopRuns)
{
    struct Case
    {
        const char* name;
        HostFeatures features;
        LoopDriver driver;
    };

    for (const auto& loop : { Case { "the host's timer", {}, LoopDriver::hostTimer },
                              Case { "the host's descriptor watching", {}, LoopDriver::hostFds },
                              Case { "the plug-in's own thread, for a host without either", hostWithoutLoopSupport, LoopDriver::pluginThread } })
    {
        SCOPED_TRACE (loop.name);
        auto plugin = initialisedInstance (loop.features);
        const auto& gui = plugin->gui();
        const auto* self = &plugin->plugin();

        EXPECT_EQ (plugin->timers().empty(), loop.driver == LoopDriver::pluginThread);
        EXPECT_EQ (plugin->watchedFds().empty(), loop.driver == LoopDriver::pluginThread);

        HostWindow window;
        const auto clapWindow = clapWindowOf (window);
        ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui.set_parent (self, &clapWindow));
        ASSERT_TRUE (gui.show (self));

        // Painting takes JUCE's repaint timer, its message queue and the X server's events.
        EXPECT_TRUE (runLoopUntil (*plugin, loop.driver, [&] { return showsGreenDevice (window.pluginPixel (devicePictureX, devicePictureY)); },
                                   milliseconds (5000)))
            << std::hex << window.pluginPixel (devicePictureX, devicePictureY).value_or (0);

        gui.destroy (self);
    }
}

TEST (ClapMessageLoop, APluginOnItsOwnThreadKeepsItsStateAndEditor)
{
    auto saved = initialisedInstance (hostWithoutLoopSupport);
    auto restored = initialisedInstance (hostWithoutLoopSupport);

    saved->flush ({ { mixId, 77.0 }, { bypassId, 1.0 } });
    const auto state = saved->save (11);
    ASSERT_TRUE (state.has_value());
    ASSERT_TRUE (restored->load (*state, 13));
    EXPECT_EQ (restored->value (mixId), 77.0);
    EXPECT_EQ (restored->value (bypassId), 1.0);

    const auto& gui = restored->gui();
    const auto* self = &restored->plugin();
    HostWindow window;
    const auto clapWindow = clapWindowOf (window);
    ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui.set_parent (self, &clapWindow));
    expectEditorAspectRatio (editorSize (*restored));
    EXPECT_TRUE (runLoopUntil (*restored, LoopDriver::pluginThread, [&] { return window.children().size() == 1; }, milliseconds (3000)));

    gui.destroy (self);
    EXPECT_TRUE (runLoopUntil (*restored, LoopDriver::pluginThread, [&] { return window.children().empty(); }, milliseconds (3000)));

    startAudio (*restored);
    expectBitExactPassThrough (*restored, 256, true);
}

//==============================================================================
// CLAP has the host load a state on its main thread, but hosts do load from threads of their own
// (a project loader, a validator's thread checks). The plug-in takes the values at once and hands
// what belongs to its state tree to its message thread, where the open editor reads it.
TEST (ClapThreads, AStateLoadedFromAnotherThreadWhileTheEditorIsOpenTakesEffect)
{
    const auto states = twoSavedStates (31);

    struct Case
    {
        const char* name;
        HostFeatures features;
        LoopDriver driver;
    };

    for (const auto& loop : { Case { "the host's main loop", {}, LoopDriver::hostBoth },
                              Case { "the plug-in's own thread", hostWithoutLoopSupport, LoopDriver::pluginThread } })
    {
        SCOPED_TRACE (loop.name);
        auto plugin = initialisedInstance (loop.features);
        const auto& gui = plugin->gui();
        const auto* self = &plugin->plugin();
        HostWindow window;
        const auto clapWindow = clapWindowOf (window);
        ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui.set_parent (self, &clapWindow));
        ASSERT_TRUE (gui.show (self));
        ASSERT_TRUE (runLoopUntil (*plugin, loop.driver, [&] { return showsGreenDevice (window.pluginPixel (devicePictureX, devicePictureY)); },
                                   milliseconds (5000)))
            << "the new instance's green device";

        // Such a host saves from its own thread too.
        constexpr int loads = 20; // the last one loads the first state
        std::atomic<int> refused { 0 }, unsaved { 0 };
        std::atomic<bool> loaderDone { false };
        std::thread loader ([&]
        {
            for (int load = 1; load <= loads; ++load)
            {
                refused += plugin->load (load % 2 == 0 ? states.first : states.second, 64) ? 0 : 1;
                unsaved += plugin->save (64).has_value() ? 0 : 1;
            }

            loaderDone = true;
        });

        const bool finished = runLoopUntil (*plugin, loop.driver, [&] { return loaderDone.load(); }, milliseconds (20000));
        loader.join();
        ASSERT_TRUE (finished);
        EXPECT_EQ (refused, 0);
        EXPECT_EQ (unsaved, 0);
        EXPECT_EQ (parameterValues (*plugin), states.firstValues);

        // The host hears of the new values on its main thread, the only thread it takes that on.
        EXPECT_TRUE (runLoopUntil (*plugin, loop.driver, [&] { return plugin->valueRescans() > 0; }, milliseconds (3000)));
        EXPECT_EQ (plugin->mainThreadCallsElsewhere(), 0);
        EXPECT_EQ (plugin->flushRequests(), 0) << "the host's own values came back to it";

        // The editor lives on. It takes its device picture when it opens: the next one shows the blue
        // device of the last project loaded.
        EXPECT_EQ (window.children().size(), 1u);
        expectEditorAspectRatio (editorSize (*plugin));
        gui.destroy (self);
        ASSERT_TRUE (runLoopUntil (*plugin, loop.driver, [&] { return window.children().empty(); }, milliseconds (3000)));
        ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui.set_parent (self, &clapWindow));
        ASSERT_TRUE (gui.show (self));
        EXPECT_TRUE (runLoopUntil (*plugin, loop.driver, [&]
        {
            const auto pixel = window.pluginPixel (devicePictureX, devicePictureY);
            return pixel.has_value() && *pixel != 0 && ! showsGreenDevice (pixel);
        }, milliseconds (5000)))
            << std::hex << window.pluginPixel (devicePictureX, devicePictureY).value_or (0);

        // What the message thread finished of the restores saves alike.
        auto fresh = initialisedInstance (loop.features);
        ASSERT_TRUE (fresh->load (plugin->save().value()));
        EXPECT_EQ (parameterValues (*fresh), states.firstValues);

        gui.destroy (self);
        EXPECT_TRUE (runLoopUntil (*plugin, loop.driver, [&] { return window.children().empty(); }, milliseconds (3000)));
    }
}

// The host's main thread loads projects and reads parameters while its audio thread processes
// 32-frame blocks that carry parameter changes of their own.
TEST (ClapThreads, TheMainThreadSetsParametersWhileAnotherThreadProcessesSmallBlocks)
{
    const auto states = twoSavedStates (41);
    auto plugin = initialisedInstance();
    startAudio (*plugin);

    AudioThread audio (*plugin, [] (int block)
    {
        return block % 4 == 0 ? std::vector<ParamValue> { { sizeId, static_cast<double> (block % 256) } } : std::vector<ParamValue> {};
    });
    ASSERT_TRUE (runLoopUntil (*plugin, LoopDriver::hostBoth, [&] { return audio.blocks() > 0; }, milliseconds (5000)));

    for (int load = 0; load < 40; ++load)
    {
        ASSERT_TRUE (plugin->load (load % 2 == 0 ? states.first : states.second));
        const auto values = parameterValues (*plugin);
        EXPECT_EQ (std::count (values.begin(), values.end(), std::nullopt), 0);
        runLoopUntil (*plugin, LoopDriver::hostBoth, [] { return true; }, milliseconds (0));
    }

    const auto blocksDuringLoads = audio.blocks();
    audio.stop();
    EXPECT_GT (blocksDuringLoads, 1);
    EXPECT_EQ (audio.damagedBlocks(), 0) << "of " << blocksDuringLoads;

    ASSERT_TRUE (plugin->load (states.second));
    EXPECT_EQ (parameterValues (*plugin), states.secondValues);
    EXPECT_TRUE (plugin->takeEvents().empty()) << "the host's own changes came back to it";
    EXPECT_EQ (plugin->mainThreadCallsElsewhere(), 0);
}

//==============================================================================
TEST (ClapGui, OpensAndClosesAgainAndAgainAlsoWhileAnotherThreadProcesses)
{
    for (const bool processing : { false, true })
    {
        SCOPED_TRACE (processing ? "while processing" : "idle");
        auto plugin = initialisedInstance();
        const auto& gui = plugin->gui();
        const auto* self = &plugin->plugin();
        std::unique_ptr<AudioThread> audio;

        if (processing)
        {
            startAudio (*plugin);
            audio = std::make_unique<AudioThread> (*plugin);
        }

        HostWindow window;
        const auto clapWindow = clapWindowOf (window);

        for (int cycle = 0; cycle < 10; ++cycle)
        {
            SCOPED_TRACE (cycle);
            ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));
            ASSERT_TRUE (gui.set_parent (self, &clapWindow));
            ASSERT_TRUE (gui.show (self));
            ASSERT_TRUE (runLoopUntil (*plugin, LoopDriver::hostBoth, [&] { return window.children().size() == 1; }, milliseconds (5000)));
            ASSERT_TRUE (gui.hide (self));
            gui.destroy (self);
            ASSERT_TRUE (runLoopUntil (*plugin, LoopDriver::hostBoth, [&] { return window.children().empty(); }, milliseconds (5000)));
        }

        if (audio != nullptr)
        {
            audio->stop();
            EXPECT_GT (audio->blocks(), 0);
            EXPECT_EQ (audio->damagedBlocks(), 0) << "of " << audio->blocks();
        }

        EXPECT_EQ (plugin->mainThreadCallsElsewhere(), 0) << "the editor's descriptors registered from another thread";
    }
}

//==============================================================================
// Hosts scan, open projects with many tracks and close them again: every instance, whether the
// host makes and ends them one after another or keeps many alive together, goes within the bound
// of a main-thread call that must not freeze the host.
TEST (ClapLifecycle, ManyInstancesInARowAndManyAtOnceAreEachDestroyedWithinTheBound)
{
    static constexpr auto destroyBound = milliseconds (2000);

    struct Measured
    {
        Clock::duration longest {};
        Clock::duration total {};
        int count = 0;
    };

    const auto destroyTimed = [] (ClapInstance& plugin, Measured& measured)
    {
        const auto started = Clock::now();
        plugin.destroy();
        const auto took = Clock::now() - started;
        measured.longest = std::max (measured.longest, took);
        measured.total += took;
        ++measured.count;
        EXPECT_LT (took, destroyBound) << std::chrono::duration_cast<milliseconds> (took).count() << " ms";
    };

    const auto report = [] (const char* name, const Measured& measured)
    {
        using std::chrono::duration_cast;
        using std::chrono::microseconds;
        std::cout << name << ": " << measured.count << " destroyed, longest " << duration_cast<microseconds> (measured.longest).count()
                  << " us, mean " << duration_cast<microseconds> (measured.total).count() / std::max (measured.count, 1) << " us" << std::endl;
    };

    // Alive beside the others throughout, so that JUCE stays up and each destroy is an instance's own.
    auto keeper = initialisedInstance();

    Measured inARow;

    for (int made = 0; made < 50; ++made)
    {
        SCOPED_TRACE (made);
        auto plugin = initialisedInstance();
        startAudio (*plugin);
        expectBitExactPassThrough (*plugin, 32, true);
        destroyTimed (*plugin, inARow);
    }

    report ("50 in a row", inARow);

    std::vector<std::unique_ptr<ClapInstance>> alive;

    for (int made = 0; made < 16; ++made)
    {
        alive.push_back (initialisedInstance());
        startAudio (*alive.back());
    }

    // Long enough for every instance's first device search (1 s in) to be under way.
    runLoopUntil (*keeper, LoopDriver::hostBoth, [] { return false; }, milliseconds (1200));

    Measured atOnce;

    for (auto& plugin : alive)
    {
        expectBitExactPassThrough (*plugin, 32, false);
        destroyTimed (*plugin, atOnce);
    }

    report ("16 alive at once", atOnce);

    // The last instance takes JUCE down with it.
    Measured last;
    destroyTimed (*keeper, last);
    report ("the last instance", last);
}

//==============================================================================
// Hosts that quit in a hurry (or exit after a crash of their own) neither destroy their instances
// nor call clap_entry.deinit: the process's exit, static destructors and all, is all the plug-in
// gets. It must end as cleanly as a tidy host's exit.
TEST (ClapHostExit, AHostThatExitsWithThePluginStillLoadedExitsCleanly)
{
    // Loading the plug-in and opening its editor take what a busy machine makes of them; the exit
    // itself, milliseconds.
    constexpr auto setUpBound = milliseconds (60000);
    constexpr auto exitBound = milliseconds (4500);

    for (const char* situation : { "instance-alive", "instance-alive-own-loop", "editor-open", "destroyed-without-deinit",
                                   "initialised-without-instance", "destroyed-by-static-at-exit", "editor-destroyed-by-static-at-exit" })
    {
        SCOPED_TRACE (situation);
        const auto end = runExitingHost ({ exitHostPath, pluginPath, situation }, setUpBound, exitBound);

        expectCleanExit (end, setUpBound, exitBound);
        std::cout << situation << ": exited in " << end.exitTook.count() << " ms" << std::endl;
    }
}
