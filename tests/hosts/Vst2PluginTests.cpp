// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built VST 2 plug-in as a host sees it: its exports, how it describes itself, its parameters,
// audio through it, its editor and its life cycle. The plug-in starts looking for devices on the
// network as soon as it exists, so these tests refuse to run anywhere but in a network namespace
// with nothing but loopback (tools/test-sandbox.sh makes one).

#include "HostTestSupport.h"
#include "HostWindow.h"
#include "Vst2TestHost.h"
#include "support/LargestSaveValues.h"
#include "support/StateBlock.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros such as None and Bool that clash with its names.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace
{
using namespace qvkhost;
using Clock = std::chrono::steady_clock;

const std::string pluginPath = QVK_VST2_PLUGIN_PATH;

[[maybe_unused]] const auto* const desktopSession = ::testing::AddGlobalTestEnvironment (new DesktopSessionStandIn);

Vst2Library& library()
{
    static Vst2Library instance (pluginPath);
    return instance;
}

void expectBitExactPassThrough (Vst2Plugin& plugin, int numFrames, bool inPlace)
{
    qvkhost::expectBitExactPassThrough (numFrames, inPlace, [&plugin] (float** inputs, float** outputs, int frames) {
        plugin.processReplacing (inputs, outputs, frames);
    });
}

void startProcessing (Vst2Plugin& plugin, float sampleRate, int blockSize)
{
    plugin.setSampleRate (sampleRate);
    plugin.setBlockSize (blockSize);
    plugin.resume();
}

const std::vector<std::string> parameterNamesInHostOrder { "Pre-Delay",  "Density", "Mix",
                                                           "Input",      "Size",    "Decay",
                                                           "Brightness", "Bypass",  "Device Style (Green)" };

class OpenedPlugin : public ::testing::Test
{
protected:
    void SetUp() override { plugin.open(); }

    Vst2Plugin plugin { library().vstPluginMain() };
};
} // namespace

TEST (Vst2Binary, ExportsExactlyTheTwoEntryPoints)
{
    EXPECT_EQ (exportedSymbols (pluginPath), (std::set<std::string> { "VSTPluginMain", "main" }));
}

TEST (Vst2Binary, EverySymbolResolvesAgainstItsDependencies)
{
    expectEverySymbolResolves (pluginPath);
}

TEST (Vst2Binary, MainCreatesTheSamePluginAsVSTPluginMain)
{
    ASSERT_NE (library().legacyMain(), nullptr);

    Vst2Plugin viaMain (library().legacyMain());
    Vst2Plugin viaVstPluginMain (library().vstPluginMain());
    viaMain.open();
    viaVstPluginMain.open();

    const auto& a = viaMain.effect();
    const auto& b = viaVstPluginMain.effect();
    EXPECT_EQ (a.uniqueID, b.uniqueID);
    EXPECT_EQ (a.version, b.version);
    EXPECT_EQ (a.flags, b.flags);
    EXPECT_EQ (a.numParams, b.numParams);
    EXPECT_EQ (a.numInputs, b.numInputs);
    EXPECT_EQ (a.numOutputs, b.numOutputs);
    EXPECT_EQ (viaMain.effectName(), viaVstPluginMain.effectName());
    // Through the same entry as VSTPluginMain, which takes the bypass request (44) as hosts number it.
    EXPECT_EQ (viaMain.dispatch (44, 0, 1), 1);
}

TEST_F (OpenedPlugin, DescribesItselfAsOneStereoInOneStereoOutEffect)
{
    const auto& effect = plugin.effect();

    EXPECT_EQ (effect.magic, kEffectMagic);
    EXPECT_EQ (effect.uniqueID, CCONST ('Q', 'v', 'k', 'W'));
    EXPECT_EQ (effect.version, 0x20100);
    EXPECT_EQ (effect.numPrograms, 1);
    EXPECT_EQ (effect.numParams, 9);
    EXPECT_EQ (effect.numInputs, 2);
    EXPECT_EQ (effect.numOutputs, 2);
    EXPECT_EQ (effect.initialDelay, 0);
    // The state travels as one chunk; no tail lets hosts skip it on silence; no synth, no doubles.
    EXPECT_EQ (effect.flags, effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsNoSoundInStop);
    EXPECT_NE (effect.processReplacing, nullptr);
    EXPECT_EQ (plugin.plugCategory(), kPlugCategEffect);
}

TEST_F (OpenedPlugin, NamesItselfItsMakerAndVersion)
{
    EXPECT_EQ (plugin.effectName(), "QuovanterklinsarV2");
    EXPECT_EQ (plugin.vendorString(), "Velmora");
    EXPECT_EQ (plugin.vendorVersion(), 0x20100);
    EXPECT_EQ (plugin.dispatch (effGetVstVersion), 2400);
}

TEST_F (OpenedPlugin, NeitherTakesNorSendsMidi)
{
    for (const char* feature : { "receiveVstEvents", "receiveVstMidiEvent", "receiveVstMidiEvents", "sendVstEvents",
                                 "sendVstMidiEvent", "sendVstMidiEvents" })
        EXPECT_LE (plugin.canDo (feature), 0) << feature;

    // A feature it has, so that the refusals above are answers and not a dead canDo.
    EXPECT_EQ (plugin.canDo ("receiveVstTimeInfo"), 1);
}

TEST_F (OpenedPlugin, HostBypassIsTakenUnderTheNumberHostsUse)
{
    // Hosts number the bypass request 44 and the tail-size request 52; the numbers are literals
    // here on purpose, from the reverse-engineered VST 2 declarations that open-source hosts carry.
    constexpr int setBypass = 44;
    constexpr int getTailSize = 52;

    EXPECT_EQ (plugin.canDo ("bypass"), 1);
    startProcessing (plugin, 48000.0f, 256);

    for (const bool bypassed : { true, false })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "bypass ended");
        EXPECT_EQ (plugin.dispatch (setBypass, 0, bypassed ? 1 : 0), 1) << "a host takes 0 as a refusal";
        expectBitExactPassThrough (plugin, 256, false);
    }

    // The host's bypass is not the device's Bypass switch, which the host must not see move.
    EXPECT_EQ (plugin.parameter (7), 0.0f);
    EXPECT_TRUE (plugin.automationLog().empty());
    EXPECT_EQ (plugin.dispatch (getTailSize), 0) << "no tail";
    plugin.suspend();
}

TEST_F (OpenedPlugin, ListsItsParametersInDeviceOrderWithFullNames)
{
    // The format's limit for names is 8 characters, but JUCE answers with up to 32 and hosts give
    // room for that; truncated names would make "Density" and "Decay" hard to tell apart in lanes.
    std::vector<std::string> names;

    for (int index = 0; index < plugin.effect().numParams; ++index)
        names.push_back (plugin.parameterName (index));

    EXPECT_EQ (names, parameterNamesInHostOrder);
}

TEST_F (OpenedPlugin, StartsAtItsDefaultValues)
{
    // Every knob at 0 of the device's 0..255, Bypass off, the green device style on.
    for (int knob = 0; knob < 7; ++knob)
    {
        SCOPED_TRACE (parameterNamesInHostOrder[static_cast<size_t> (knob)]);
        EXPECT_EQ (plugin.parameter (knob), 0.0f);
        EXPECT_EQ (std::stod (plugin.parameterDisplay (knob)), 0.0);
    }

    EXPECT_EQ (plugin.parameter (7), 0.0f);
    EXPECT_EQ (plugin.parameterDisplay (7), "Off");
    EXPECT_EQ (plugin.parameter (8), 1.0f);
    EXPECT_EQ (plugin.parameterDisplay (8), "On");
}

TEST_F (OpenedPlugin, TakesHostValuesWithoutEchoingThemAsAutomation)
{
    plugin.setParameter (2, 0.5f);
    plugin.setParameter (7, 1.0f);

    EXPECT_EQ (plugin.parameter (2), 0.5f);
    EXPECT_EQ (std::stod (plugin.parameterDisplay (2)), 127.5) << "the middle of the device's 0..255";
    EXPECT_EQ (plugin.parameter (7), 1.0f);
    EXPECT_EQ (plugin.parameterDisplay (7), "On");
    // The host made these changes itself: reporting them back would record them a second time.
    EXPECT_TRUE (plugin.automationLog().empty());
}

TEST_F (OpenedPlugin, PassesStereoAudioThroughBitForBit)
{
    constexpr int blockSize = 512;
    startProcessing (plugin, 48000.0f, blockSize);

    struct Case
    {
        const char* name;
        int numFrames;
        bool inPlace;
    };

    for (const auto& block : { Case { "full block", blockSize, false }, Case { "full block in place", blockSize, true },
                               Case { "one frame", 1, false }, Case { "odd length", 333, false } })
    {
        SCOPED_TRACE (block.name);
        expectBitExactPassThrough (plugin, block.numFrames, block.inPlace);
    }

    plugin.suspend();
}

TEST (Vst2State, AChunkCarriesTheProjectIntoAFreshInstance)
{
    Vst2Plugin saved { library().vstPluginMain() };
    Vst2Plugin restored { library().vstPluginMain() };
    saved.open();
    restored.open();

    const std::vector<std::pair<int, float>> hostValues {
        { 0, 0.25f }, { 3, 0.5f }, { 6, 1.0f }, { 7, 1.0f }, { 8, 0.0f }
    };
    for (const auto& [index, normalised] : hostValues)
        saved.setParameter (index, normalised);

    const auto chunk = saved.chunk();
    ASSERT_GT (chunk.size(), 9u);
    restored.setChunk (chunk);

    for (int index = 0; index < saved.effect().numParams; ++index)
        EXPECT_FLOAT_EQ (restored.parameter (index), saved.parameter (index))
            << parameterNamesInHostOrder[(size_t)index];

    // A chunk saved from a restored instance, restored once more, saves to the same bytes.
    const auto restoreTwice = [&chunk] {
        Vst2Plugin once { library().vstPluginMain() };
        Vst2Plugin twice { library().vstPluginMain() };
        once.open();
        twice.open();
        once.setChunk (chunk);
        const auto secondSave = once.chunk();
        twice.setChunk (secondSave);
        return std::pair { secondSave, twice.chunk() };
    };

    auto saves = restoreTwice();

    for (int attempt = 1; attempt < comparisonAttempts && aDeviceSearchCameBetween (saves.first, saves.second);
         ++attempt)
        saves = restoreTwice();

    EXPECT_EQ (saves.second, saves.first);
}

// A project edited by hand or written by another program may hold values outside the parameters'
// ranges; the host must see each one clamped into its range, in its automation and its reads.
TEST_F (OpenedPlugin, RestoredValuesOutsideTheirRangesReachTheHostClamped)
{
    const auto indexOf = [] (const std::string& name) {
        return static_cast<int> (std::find (parameterNamesInHostOrder.begin(), parameterNamesInHostOrder.end(), name)
                                 - parameterNamesInHostOrder.begin());
    };

    struct Case
    {
        const char* name;
        float before, restored;
    };
    const Case cases[] {
        { "Bypass", 0.0f, 1.0f }, { "Size", 0.5f, 1.0f }, { "Decay", 0.5f, 0.0f }, { "Mix", 0.5f, 1.0f }
    };

    for (const auto& c : cases)
        plugin.setParameter (indexOf (c.name), c.before);

    plugin.clearAutomationLog();
    plugin.setChunk (
        qvktest::stateBlockWithText ("<QVK><PARAM id=\"0\" value=\"2\"/><PARAM id=\"3\" value=\"300\"/>"
                                     "<PARAM id=\"5\" value=\"-7\"/><PARAM id=\"6\" value=\"1e9\"/></QVK>"));

    for (const auto& c : cases)
        EXPECT_EQ (plugin.parameter (indexOf (c.name)), c.restored) << c.name;

    for (const auto& event : plugin.automationLog())
    {
        if (event.kind != AutomationEvent::Kind::automate)
            continue;

        EXPECT_GE (event.value, 0.0f) << parameterNamesInHostOrder[static_cast<size_t> (event.index)];
        EXPECT_LE (event.value, 1.0f) << parameterNamesInHostOrder[static_cast<size_t> (event.index)];
    }
}

// Fault: the framework writes every character outside ASCII as a numeric reference, and the
// state reader's bounds counted each one as four bytes; a project saved after the device had sent
// a large text with such characters restored nothing, not even its parameters.
class Vst2LargestSave : public ::testing::TestWithParam<const char*>
{
};

TEST_P (Vst2LargestSave, RestoresInFullIntoAFreshInstance)
{
    const auto block = largestSave (QVK_LARGEST_SAVES_WRITER_PATH, GetParam());
    Vst2Plugin plugin { library().vstPluginMain() };
    plugin.open();
    plugin.setChunk (block);

    for (const auto& saved : qvktest::largestSaveParameters)
    {
        const auto index = std::find (parameterNamesInHostOrder.begin(), parameterNamesInHostOrder.end(), saved.name)
                           - parameterNamesInHostOrder.begin();
        EXPECT_NEAR (plugin.parameter (static_cast<int> (index)), saved.value / saved.maximum, 1e-6) << saved.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Vst2State, Vst2LargestSave, ::testing::ValuesIn (qvktest::largestSaveNames),
                          [] (const auto& info) { return qvktest::testNameOf (info.param); });

TEST_F (OpenedPlugin, ChunksThatAreNotOursChangeNothing)
{
    std::vector<unsigned char> noise (1024 * 1024);
    std::mt19937 random (3);
    for (auto& byte : noise)
        byte = static_cast<unsigned char> (random());

    const auto before = plugin.parameter (3);

    for (const auto& chunk : { std::vector<unsigned char>(), std::vector<unsigned char> (5, 0x56), noise })
        plugin.setChunk (chunk);

    EXPECT_EQ (plugin.parameter (3), before);
}

TEST_F (OpenedPlugin, EditorOpensInsideTheHostWindowAndLeavesNothingBehind)
{
    // Hosts ask for the size first and make their window to match.
    const auto rect = plugin.editorRect();
    ASSERT_TRUE (rect.has_value());
    EXPECT_EQ (rect->right - rect->left, 1140);
    EXPECT_EQ (rect->bottom - rect->top, 246);

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto hostWindow = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1140, 246, 0, 0, 0);
    XMapWindow (display, hostWindow);
    XSync (display, False);

    const auto windowsInsideHostWindow = [display, hostWindow] {
        XSync (display, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (display, hostWindow, &root, &parent, &children, &count);
        XFree (children);
        return count;
    };

    EXPECT_TRUE (plugin.openEditor (hostWindow));
    plugin.idleEditor();
    EXPECT_EQ (windowsInsideHostWindow(), 1u);

    plugin.closeEditor();
    EXPECT_EQ (windowsInsideHostWindow(), 0u);

    XDestroyWindow (display, hostWindow);
    XCloseDisplay (display);
}

// A VST 2 host resizes the plug-in's window along with its own, tells the plug-in nothing, and asks
// for the editor's size again before it opens the editor the next time.
TEST_F (OpenedPlugin, EditorFollowsTheHostsWindowAndReopensAtItsSize)
{
    const auto idleUntil = [this] (const std::function<bool()>& done) {
        for (const auto end = Clock::now() + std::chrono::milliseconds (5000); Clock::now() < end;
             std::this_thread::sleep_for (std::chrono::milliseconds (5)))
        {
            plugin.idleEditor();

            if (done())
                return true;
        }

        return false;
    };
    const auto rectSize = [this] {
        const auto rect = plugin.editorRect();
        return rect ? std::make_pair (rect->right - rect->left, rect->bottom - rect->top) : std::make_pair (0, 0);
    };

    // Nothing stored on this desktop yet: the design size.
    ASSERT_EQ (rectSize(), std::make_pair (1140, 246));

    constexpr double usersScale = 0.75;
    const std::pair<int, int> smaller { 855, 184 };

    {
        HostWindow window;
        ASSERT_TRUE (plugin.openEditor (window.window()));
        EXPECT_TRUE (
            idleUntil ([&] { return showsGreenDevice (window.pluginPixel (devicePictureX, devicePictureY)); }));

        window.resizeWithPlugin (smaller.first, smaller.second);
        const auto deviceCorner = [&] {
            return window.pluginPixel (static_cast<int> (devicePictureX * usersScale),
                                       static_cast<int> (devicePictureY * usersScale));
        };
        EXPECT_TRUE (idleUntil ([&] {
            return rectSize() == smaller && window.pluginSize() == smaller && showsGreenDevice (deviceCorner());
        })) << "the device picture fills the new size";

        plugin.closeEditor();
        EXPECT_TRUE (window.children().empty());
    }

    const auto stored = storedEditorScale();
    ASSERT_TRUE (stored.has_value());
    EXPECT_NEAR (*stored, usersScale, 0.001);

    for (int reopening = 0; reopening < 2; ++reopening)
    {
        SCOPED_TRACE (reopening);
        EXPECT_EQ (rectSize(), smaller);
        HostWindow window (smaller.first, smaller.second);
        ASSERT_TRUE (plugin.openEditor (window.window()));
        EXPECT_TRUE (idleUntil ([&] {
            return showsGreenDevice (window.pluginPixel (static_cast<int> (devicePictureX * usersScale),
                                                         static_cast<int> (devicePictureY * usersScale)));
        }));
        plugin.closeEditor();
        EXPECT_TRUE (window.children().empty());
    }
}

TEST (Vst2Lifecycle, OpensAndClosesRepeatedlyAndClosesPromptly)
{
    // Hosts close plug-ins on their UI thread; a slow close freezes the whole session. Closing is
    // checked both at once and after the plug-in started its first device search (1 s in).
    constexpr auto closeBound = std::chrono::milliseconds (2000);

    struct Case
    {
        const char* name;
        std::chrono::milliseconds openFor;
    };

    const Case closedAtOnce { "closed at once", std::chrono::milliseconds (0) };
    const Case closedWhileSearching { "closed once the device search has started", std::chrono::milliseconds (1200) };

    for (const auto& cycle : { closedAtOnce, closedWhileSearching, closedAtOnce, closedWhileSearching })
    {
        SCOPED_TRACE (cycle.name);
        Vst2Plugin plugin (library().vstPluginMain());
        plugin.open();
        startProcessing (plugin, 44100.0f, 256);
        expectBitExactPassThrough (plugin, 256, false);
        plugin.suspend();

        // Waiting here only lets the plug-in reach the state under test; nothing is timed by it.
        std::this_thread::sleep_for (cycle.openFor);

        const auto closeStarted = Clock::now();
        plugin.close();
        const auto closeTook = Clock::now() - closeStarted;

        EXPECT_LT (closeTook, closeBound)
            << "close took " << std::chrono::duration_cast<std::chrono::milliseconds> (closeTook).count() << " ms";
    }
}

TEST (Vst2Lifecycle, TwoInstancesRunSideBySideAndOutliveEachOther)
{
    Vst2Plugin first (library().vstPluginMain());
    Vst2Plugin second (library().vstPluginMain());
    first.open();
    second.open();
    ASSERT_NE (&first.effect(), &second.effect());

    first.setParameter (2, 0.25f);
    second.setParameter (2, 0.75f);
    EXPECT_EQ (first.parameter (2), 0.25f);
    EXPECT_EQ (second.parameter (2), 0.75f);

    startProcessing (first, 44100.0f, 128);
    startProcessing (second, 96000.0f, 64);
    expectBitExactPassThrough (first, 128, false);
    expectBitExactPassThrough (second, 64, true);

    first.close();

    expectBitExactPassThrough (second, 64, false);
    EXPECT_EQ (second.parameter (2), 0.75f);
    EXPECT_EQ (second.parameterName (8), parameterNamesInHostOrder[8]);
}
