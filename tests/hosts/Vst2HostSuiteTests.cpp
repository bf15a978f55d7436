// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the strict VST 2 validators check, from the host's side: state blocks saved and restored in
// every order a host may use and from its other threads, blocks that are not ours, every parameter's
// values and texts, indices that do not exist, the editor opened and closed again and again beside
// the audio thread, many instances in a row and at once, and a host that quits without closing its
// instance. Like every test that loads the plug-in, these run in a network namespace with nothing
// but loopback (tools/test-sandbox.sh).

#include "HostTestSupport.h"
#include "HostWindow.h"
#include "Vst2TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace qvkhost;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string pluginPath = QVK_VST2_PLUGIN_PATH;
const std::string exitingHostPath = QVK_VST2_EXITING_HOST_PATH;

[[maybe_unused]] const auto* const desktopSession = ::testing::AddGlobalTestEnvironment (new DesktopSessionStandIn);

Vst2Library& library()
{
    static Vst2Library instance (pluginPath);
    return instance;
}

constexpr int numParameters = 9;
constexpr int firstSwitch = 7; // Bypass and the device style are switches; the knobs come first

// Hosts close plug-ins on their UI thread. The processor's own teardown is bounded to a few hundred
// milliseconds (its link waits look at their stop flags every 100 ms); the margin covers the
// framework's part and a machine loaded by a sanitizer build and parallel tests.
constexpr auto closeBound = milliseconds (2000);

// Long enough for any thread of the plug-in to finish what a test waits for on a loaded machine;
// reached only when something is stuck.
constexpr auto stuckBound = milliseconds (10000);

std::unique_ptr<Vst2Plugin> openedInstance()
{
    auto plugin = std::make_unique<Vst2Plugin> (library().vstPluginMain());
    plugin->open();
    return plugin;
}

std::vector<float> valuesOf (const Vst2Plugin& plugin)
{
    std::vector<float> values;

    for (int index = 0; index < numParameters; ++index)
        values.push_back (plugin.parameter (index));

    return values;
}

// Values a host may write: anything from 0 to 1 for a knob, 0 or 1 for a switch.
std::vector<float> randomValues (std::mt19937& random)
{
    std::uniform_real_distribution<float> knob (0.0f, 1.0f);
    std::vector<float> values;

    for (int index = 0; index < numParameters; ++index)
        values.push_back (index < firstSwitch ? knob (random) : static_cast<float> (random() % 2));

    return values;
}

void setValues (Vst2Plugin& plugin, const std::vector<float>& values)
{
    for (int index = 0; index < numParameters; ++index)
        plugin.setParameter (index, values[static_cast<size_t> (index)]);
}

// The knobs keep the device's values in steps of 0.01 of its 0..255 (the framework's default step
// for a float parameter): a knob reads back as the step nearest to the value written, a switch
// exactly.
constexpr float halfAKnobStep = 0.005f / 255.0f + 1.0e-7f;

void expectReadBackAsWritten (const std::vector<float>& actual, const std::vector<float>& written)
{
    ASSERT_EQ (actual.size(), written.size());

    for (size_t index = 0; index < written.size(); ++index)
        EXPECT_NEAR (actual[index], written[index], index < firstSwitch ? halfAKnobStep : 0.0f)
            << "parameter " << index;
}

// A value kept by one instance comes back from another, or from a text, within a float's rounding.
void expectSameValues (const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t index = 0; index < expected.size(); ++index)
        EXPECT_NEAR (actual[index], expected[index], 1.0e-6f) << "parameter " << index;
}

void startProcessing (Vst2Plugin& plugin, int blockSize)
{
    plugin.setSampleRate (48000.0f);
    plugin.setBlockSize (blockSize);
    plugin.resume();
}

long long millisecondsOf (Clock::duration duration)
{
    return std::chrono::duration_cast<milliseconds> (duration).count();
}

Clock::duration timeToClose (Vst2Plugin& plugin)
{
    const auto started = Clock::now();
    plugin.close();
    return Clock::now() - started;
}

// An audio thread of the host: 32-frame blocks of the test signal, each checked bit for bit, until
// stopped. Checking on this thread keeps GoogleTest's assertions on the test's own thread.
class AudioThread
{
public:
    static constexpr int blockSize = 32;

    explicit AudioThread (Vst2Plugin& pluginToProcess) : plugin (pluginToProcess)
    {
        startProcessing (plugin, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

    // Waits until the thread has processed a few blocks, so that what follows overlaps with it.
    bool waitUntilRunning() const
    {
        for (const auto end = Clock::now() + stuckBound; Clock::now() < end; std::this_thread::yield())
            if (blocks.load() >= 4)
                return true;

        return false;
    }

    void stop()
    {
        stopRequested = true;

        if (thread.joinable())
            thread.join();
    }

    long processedBlocks() const { return blocks.load(); }
    long alteredBlocks() const { return altered.load(); }

private:
    void run()
    {
        const auto input = stereoTestSignal (blockSize);

        while (! stopRequested.load())
        {
            auto buffer = input;
            auto pointers = pointersTo (buffer);
            plugin.processReplacing (pointers.data(), pointers.data(), blockSize);

            if (firstDifferingFrame (buffer[0], input[0]) != -1 || firstDifferingFrame (buffer[1], input[1]) != -1)
                ++altered;

            ++blocks;
        }
    }

    Vst2Plugin& plugin;
    std::atomic<bool> stopRequested { false };
    std::atomic<long> blocks { 0 }, altered { 0 };
    std::thread thread;
};

// Idles the editor, which is how a VST 2 host on Linux lets the plug-in's messages run on its own
// UI thread, until the condition holds or the deadline passes.
bool idleUntil (Vst2Plugin& plugin, const std::function<bool()>& done, Clock::duration deadline = stuckBound)
{
    for (const auto end = Clock::now() + deadline; Clock::now() < end; std::this_thread::sleep_for (milliseconds (2)))
    {
        plugin.idleEditor();

        if (done())
            return true;
    }

    return false;
}
} // namespace

// --- State ---------------------------------------------------------------------------------------

TEST (Vst2StateSuite, RandomProjectsCarryIntoFreshInstancesAndSaveAgainToTheSameBytes)
{
    std::mt19937 random (12);

    struct SelfRestore
    {
        std::unique_ptr<Vst2Plugin> plugin;
        std::vector<float> values; // as read back before the restore
        std::vector<unsigned char> block, savedAgain;
    };

    // In the instance that saved it: restoring its own block and saving again changes no byte, so a
    // host that saves, reloads and saves sees no change to mark the project edited.
    const auto restoreIntoItself = [] (const std::vector<float>& written, bool programOnly) {
        SelfRestore made { openedInstance(), {}, {}, {} };
        setValues (*made.plugin, written);
        made.values = valuesOf (*made.plugin);
        made.block = made.plugin->chunk (programOnly);
        made.plugin->setChunk (made.block, programOnly);
        made.savedAgain = made.plugin->chunk (programOnly);
        return made;
    };

    for (int project = 0; project < 8; ++project)
    {
        SCOPED_TRACE (project);
        const bool programOnly = project % 2 == 1; // hosts ask for the bank or for the current program
        const auto written = randomValues (random);
        auto saved = restoreIntoItself (written, programOnly);

        for (int attempt = 1; attempt < comparisonAttempts && aDeviceSearchCameBetween (saved.block, saved.savedAgain);
             ++attempt)
            saved = restoreIntoItself (written, programOnly);

        const auto& values = saved.values;
        const auto& block = saved.block;
        ASSERT_FALSE (block.empty());
        EXPECT_EQ (saved.savedAgain, block);
        expectSameValues (valuesOf (*saved.plugin), values);

        auto fresh = openedInstance();
        fresh->setChunk (block, programOnly);
        expectSameValues (valuesOf (*fresh), values);
    }
}

TEST (Vst2StateSuite, BlocksThatAreNotOurStateChangeNothing)
{
    std::mt19937 random (5);
    auto plugin = openedInstance();
    setValues (*plugin, randomValues (random));
    const auto values = valuesOf (*plugin);

    constexpr size_t oneMegabyte = 1024 * 1024;
    std::vector<unsigned char> noise (oneMegabyte);
    for (auto& byte : noise)
        byte = static_cast<unsigned char> (random());

    // Random bytes without a zero among them, behind the right magic and a length that matches them:
    // the parser sees all of them as the text.
    auto noiseWithHeader = noise;
    std::replace (noiseWithHeader.begin(), noiseWithHeader.end(), static_cast<unsigned char> (0),
                  static_cast<unsigned char> ('<'));
    noiseWithHeader.back() = 0;
    const unsigned char header[] = { 0x56, 0x43, 0x32, 0x21, 0xf7, 0xff, 0x0f, 0x00 };
    std::copy (std::begin (header), std::end (header), noiseWithHeader.begin());

    const auto asBlock = [] (const std::string& text) {
        std::vector<unsigned char> block { 0x56, 0x43, 0x32, 0x21 };
        const auto length = static_cast<uint32_t> (text.size());
        for (int shift = 0; shift < 32; shift += 8)
            block.push_back (static_cast<unsigned char> (length >> shift));
        block.insert (block.end(), text.begin(), text.end());
        block.push_back (0);
        return block;
    };

    struct Case
    {
        const char* name;
        std::vector<unsigned char> block;
    };

    const Case cases[] = {
        { "empty", {} },
        { "1 MB of random bytes", noise },
        { "1 MB of random bytes behind our header", noiseWithHeader },
        { "the header alone", std::vector<unsigned char> (std::begin (header), std::end (header)) },
        { "a length of zero", { 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0, 0 } },
        { "another plug-in's root",
          asBlock (R"(<?xml version="1.0" encoding="UTF-8"?> <OTHER><PARAM id="6" value="3.0"/></OTHER>)") },
        { "a declaration without an element", asBlock (R"(<?xml version="1.0" encoding="UTF-8"?>)") },
    };

    for (const auto& notOurs : cases)
    {
        SCOPED_TRACE (notOurs.name);
        plugin->setChunk (notOurs.block);
        EXPECT_EQ (valuesOf (*plugin), values);
        EXPECT_TRUE (plugin->automationLog().empty());
    }
}

// A block with a length field larger than its bytes (a project file cut short) restores from the
// text that is there. The parser takes a document only when its root element is closed: all of it
// when nothing but the final zero or the root's closing '>' is missing, nothing when the cut falls
// before the root's closing tag.
TEST (Vst2StateSuite, ABlockCutShortRestoresWhatItsTextHolds)
{
    std::mt19937 random (7);
    std::vector<float> savedValues;
    std::vector<unsigned char> block;

    {
        auto saved = openedInstance();
        setValues (*saved, randomValues (random));
        savedValues = valuesOf (*saved);
        block = saved->chunk();
    }

    constexpr size_t headerSize = 8;
    ASSERT_GT (block.size(), headerSize + 2);
    const std::string text (block.begin(), block.end());
    const auto closingTag = text.rfind ("</QVK>");
    const auto thirdParameter = text.find ("<PARAM id=\"3\"");
    ASSERT_NE (closingTag, std::string::npos);
    ASSERT_NE (thirdParameter, std::string::npos);

    // The whole block with a length field that claims a thousand bytes more than there are.
    auto longerLength = block;
    longerLength[5] = static_cast<unsigned char> (longerLength[5] + 4);

    struct Case
    {
        const char* name;
        std::vector<unsigned char> cut;
        bool restores;
    };

    const auto firstBytes = [&block] (size_t count) {
        return std::vector<unsigned char> (block.begin(), block.begin() + static_cast<long> (count));
    };
    const Case cases[] = {
        { "without its final zero", firstBytes (block.size() - 1), true },
        { "without the root's closing '>'", firstBytes (block.size() - 2), true },
        { "with a length field beyond its end", longerLength, true },
        { "before the root's closing tag", firstBytes (closingTag), false },
        { "inside a parameter's element", firstBytes (thirdParameter + 12), false },
        { "in the middle of its text", firstBytes (headerSize + (block.size() - headerSize) / 2), false },
        { "after the first character of its text", firstBytes (headerSize + 1), false },
    };

    for (const auto& cut : cases)
    {
        SCOPED_TRACE (cut.name);
        auto target = openedInstance();
        setValues (*target, randomValues (random));
        const auto ownValues = valuesOf (*target);

        target->setChunk (cut.cut);
        expectSameValues (valuesOf (*target), cut.restores ? savedValues : ownValues);
    }
}

TEST (Vst2StateSuite, RestoresFromABackgroundThreadWhileTheEditorIsOpen)
{
    std::mt19937 random (9);
    std::vector<std::vector<float>> projects;
    std::vector<std::vector<unsigned char>> blocks;

    {
        auto saved = openedInstance();

        for (int project = 0; project < 3; ++project)
        {
            setValues (*saved, randomValues (random));
            projects.push_back (valuesOf (*saved));
            blocks.push_back (saved->chunk());
        }
    }

    auto plugin = openedInstance();
    HostWindow window;
    ASSERT_TRUE (plugin->openEditor (window.window()));

    // A host loading projects on a worker thread, and saving between them as hosts' autosaves do,
    // while the user's window stays live; the last block restored is the third project.
    constexpr int restores = 30;
    std::atomic<bool> restoring { true };
    std::thread loader ([&] {
        for (int round = 0; round < restores; ++round)
        {
            plugin->setChunk (blocks[static_cast<size_t> ((round + 1) % 3)]);
            plugin->chunk();
        }

        plugin->setChunk (blocks[2]);
        restoring = false;
    });

    const bool finished = idleUntil (*plugin, [&] { return ! restoring.load(); });
    loader.join();
    ASSERT_TRUE (finished) << "the restores did not end within " << millisecondsOf (stuckBound) << " ms";

    expectSameValues (valuesOf (*plugin), projects[2]);

    // Once the message thread has run its part of the restores (one idle runs every message
    // waiting), a save there carries the project into a fresh instance.
    plugin->idleEditor();
    auto fresh = openedInstance();
    fresh->setChunk (plugin->chunk());
    expectSameValues (valuesOf (*fresh), projects[2]);

    plugin->closeEditor();
    EXPECT_TRUE (window.children().empty());
}

// --- Parameters ----------------------------------------------------------------------------------

TEST (Vst2ParameterSuite, RandomValuesReadBackAsSetWithMatchingTexts)
{
    std::mt19937 random (21);
    auto plugin = openedInstance();

    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE (round);
        const auto values = randomValues (random);
        setValues (*plugin, values);
        expectReadBackAsWritten (valuesOf (*plugin), values);

        for (int index = 0; index < numParameters; ++index)
        {
            const auto value = values[static_cast<size_t> (index)];
            const auto text = plugin->parameterDisplay (index);

            if (index < firstSwitch)
                EXPECT_NEAR (std::stod (text), value * 255.0, 0.005 + 1.0e-4) << "knob " << index << ": " << text;
            else
                EXPECT_EQ (text, value >= 0.5f ? "On" : "Off") << "switch " << index;
        }
    }

    EXPECT_TRUE (plugin->automationLog().empty()) << "the host's own values are not echoed";
}

// Hosts let users type a value: the text the plug-in shows for a value, typed back, is that value.
TEST (Vst2ParameterSuite, EveryParametersTextTypedBackGivesItsValue)
{
    std::mt19937 random (22);
    auto plugin = openedInstance();

    for (int index = 0; index < numParameters; ++index)
    {
        SCOPED_TRACE (index);
        EXPECT_EQ (plugin->dispatch (effCanBeAutomated, index), 1);

        for (int round = 0; round < 20; ++round)
        {
            plugin->setParameter (index, randomValues (random)[static_cast<size_t> (index)]);
            const auto value = plugin->parameter (index);
            const auto text = plugin->parameterDisplay (index);

            plugin->setParameter (index, index < firstSwitch ? 1.0f - value : (value >= 0.5f ? 0.0f : 1.0f));
            std::vector<char> typed (text.begin(), text.end());
            typed.push_back ('\0');
            ASSERT_EQ (plugin->dispatch (effString2Parameter, index, 0, typed.data()), 1) << "text refused: " << text;

            // The display shows a knob's value with the two decimals of its steps, the whole value.
            EXPECT_NEAR (plugin->parameter (index), value, 1.0e-6f) << text;
            EXPECT_EQ (plugin->parameterDisplay (index), text);
        }
    }

    EXPECT_TRUE (plugin->automationLog().empty()) << "values the host typed are not echoed";
}

TEST (Vst2ParameterSuite, IndicesOutOfRangeChangeNothing)
{
    std::mt19937 random (23);
    auto plugin = openedInstance();
    setValues (*plugin, randomValues (random));
    const auto values = valuesOf (*plugin);
    char typed[] = "128";

    for (const int index : { -1, numParameters, numParameters + 1, 1000, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE (index);
        plugin->setParameter (index, 0.5f);
        EXPECT_EQ (plugin->parameter (index), 0.0f);
        EXPECT_EQ (plugin->parameterName (index), "");
        EXPECT_EQ (plugin->parameterDisplay (index), "");
        EXPECT_EQ (plugin->parameterLabel (index), "");
        EXPECT_EQ (plugin->dispatch (effString2Parameter, index, 0, typed), 0);
        EXPECT_EQ (plugin->dispatch (effCanBeAutomated, index), 0);
    }

    expectSameValues (valuesOf (*plugin), values);
    EXPECT_TRUE (plugin->automationLog().empty());
}

// The host's UI thread writes values while its audio thread processes 32-frame blocks; with the
// editor open that thread is also the one the plug-in's messages and editor run on.
TEST (Vst2ParameterSuite, ValuesSetWhileAnotherThreadProcessesEndAsSet)
{
    std::mt19937 random (24);

    for (const bool editorOpen : { false, true })
    {
        SCOPED_TRACE (editorOpen ? "editor open" : "no editor");
        auto plugin = openedInstance();
        std::unique_ptr<HostWindow> window;

        if (editorOpen)
        {
            window = std::make_unique<HostWindow>();
            ASSERT_TRUE (plugin->openEditor (window->window()));
        }

        AudioThread audio (*plugin);
        ASSERT_TRUE (audio.waitUntilRunning());

        std::vector<float> lastValues;

        for (int round = 0; round < 300; ++round)
        {
            lastValues = randomValues (random);
            setValues (*plugin, lastValues);

            if (editorOpen)
                plugin->idleEditor();
        }

        // One more idle runs every message the last changes posted.
        if (editorOpen)
            plugin->idleEditor();

        audio.stop();
        EXPECT_GT (audio.processedBlocks(), 4);
        EXPECT_EQ (audio.alteredBlocks(), 0) << "blocks not passed through bit for bit";
        expectReadBackAsWritten (valuesOf (*plugin), lastValues);
        EXPECT_TRUE (plugin->automationLog().empty()) << "the editor echoed the host's values";

        if (editorOpen)
            plugin->closeEditor();

        plugin->suspend();
    }
}

// --- Editor --------------------------------------------------------------------------------------

TEST (Vst2EditorSuite, OpensAndClosesRepeatedlyAlsoWhileProcessing)
{
    for (const bool processing : { false, true })
    {
        SCOPED_TRACE (processing ? "while processing" : "idle");
        auto plugin = openedInstance();
        std::unique_ptr<AudioThread> audio;

        if (processing)
        {
            audio = std::make_unique<AudioThread> (*plugin);
            ASSERT_TRUE (audio->waitUntilRunning());
        }

        for (int cycle = 0; cycle < 10; ++cycle)
        {
            SCOPED_TRACE (cycle);
            const auto rect = plugin->editorRect();
            ASSERT_TRUE (rect.has_value());

            HostWindow window (rect->right - rect->left, rect->bottom - rect->top);
            ASSERT_TRUE (plugin->openEditor (window.window()));
            EXPECT_TRUE (idleUntil (
                *plugin, [&] { return window.children().size() == 1; }, milliseconds (5000)));

            plugin->closeEditor();
            EXPECT_TRUE (window.children().empty());
        }

        if (audio != nullptr)
        {
            audio->stop();
            EXPECT_EQ (audio->alteredBlocks(), 0) << "blocks not passed through bit for bit";
        }

        EXPECT_LT (timeToClose (*plugin), closeBound);
    }
}

// --- Instances -----------------------------------------------------------------------------------

TEST (Vst2InstanceSuite, ManyCreatedAndClosedInARowEachCloseWithinItsBound)
{
    constexpr int instances = 50;
    Clock::duration slowest {};

    for (int instance = 0; instance < instances; ++instance)
    {
        SCOPED_TRACE (instance);
        auto plugin = openedInstance();
        startProcessing (*plugin, 256);
        expectBitExactPassThrough (
            256, false, [&] (float** in, float** out, int frames) { plugin->processReplacing (in, out, frames); });
        plugin->suspend();

        const auto took = timeToClose (*plugin);
        slowest = std::max (slowest, took);
        EXPECT_LT (took, closeBound) << "close took " << millisecondsOf (took) << " ms";
    }

    std::cout << "slowest of " << instances << " closes: " << millisecondsOf (slowest) << " ms" << std::endl;
}

TEST (Vst2InstanceSuite, ManyAliveAtOnceStayApartAndEachClosesWithinItsBound)
{
    constexpr int instances = 16;
    std::vector<std::unique_ptr<Vst2Plugin>> plugins;
    // A Mix of its own for each, on a step of the device's values.
    const auto ownMix = [] (int instance) { return static_cast<float> (instance * 15) / 255.0f; };

    for (int instance = 0; instance < instances; ++instance)
    {
        plugins.push_back (openedInstance());
        plugins.back()->setParameter (2, ownMix (instance));
        startProcessing (*plugins.back(), 64);
    }

    // Waiting here only lets every instance start its device search (a second after it was made),
    // so that they close with their link threads busy; nothing is timed by it.
    std::this_thread::sleep_for (milliseconds (1200));

    for (int instance = 0; instance < instances; ++instance)
    {
        SCOPED_TRACE (instance);
        auto& plugin = *plugins[static_cast<size_t> (instance)];
        expectBitExactPassThrough (
            64, true, [&] (float** in, float** out, int frames) { plugin.processReplacing (in, out, frames); });
        EXPECT_FLOAT_EQ (plugin.parameter (2), ownMix (instance));
    }

    Clock::duration slowest {};

    for (auto& plugin : plugins)
    {
        plugin->suspend();
        const auto took = timeToClose (*plugin);
        slowest = std::max (slowest, took);
        EXPECT_LT (took, closeBound) << "close took " << millisecondsOf (took) << " ms";
    }

    std::cout << "slowest of " << instances << " closes side by side: " << millisecondsOf (slowest) << " ms"
              << std::endl;
}

// --- A host that quits with an instance alive ----------------------------------------------------

TEST (Vst2HostExitSuite, AHostThatQuitsWithAnInstanceAliveExitsCleanly)
{
    // Loading the plug-in and opening its editor come before the exit and take what a busy machine
    // makes of them. The exit itself, a slow host's own 1.5 s at exit included, must not wait out
    // the plug-in's long waits for its jobs and threads (5 s and 10 s).
    constexpr auto setUpBound = milliseconds (60000);
    constexpr auto exitBound = milliseconds (4500);

    struct Case
    {
        const char* how;
        const char* what;
    };

    for (const auto& quit :
         { Case { "return", "opened" }, Case { "exit", "opened" }, Case { "return", "searching" },
           Case { "exit", "searching" }, Case { "return", "editor" }, Case { "exit", "editor" },
           Case { "slow-exit", "opened" }, Case { "slow-exit", "searching" }, Case { "slow-exit", "processing" },
           Case { "static-close", "opened" }, Case { "static-close", "searching" }, Case { "static-close", "editor" } })
    {
        SCOPED_TRACE (std::string (quit.how) + " with an instance " + quit.what);
        // The host drops the instance it leaves behind, which a sanitizer build would count as a leak.
        const auto end = runExitingHost ({ exitingHostPath, pluginPath, quit.how, quit.what }, setUpBound, exitBound,
                                         LeakCheck::off);

        expectCleanExit (end, setUpBound, exitBound);
        std::cout << quit.how << " with an instance " << quit.what << ": exited in " << end.exitTook.count() << " ms"
                  << std::endl;
    }
}
