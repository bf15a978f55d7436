// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built CLAP plug-in as a host first meets it: its export, its entry and factory, its life cycle
// from creation to destruction, its audio ports, and a host that exits with it still loaded.
// The plug-in starts looking for devices on the network as soon as it exists, so these tests refuse
// to run anywhere but in a network namespace with nothing but loopback (tools/test-sandbox.sh makes one).

#include "ClapPluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <vector>

using namespace qvkhost;
using namespace qvkhost::claptests;
using namespace clapabi;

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
        runLoopUntil (
            *plugin, LoopDriver::hostBoth, [] { return false; }, cycle.aliveFor);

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
    const auto process = [] (ClapInstance& plugin) {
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
          [&] (ClapInstance& plugin) {
              ASSERT_TRUE (plugin.init());
              EXPECT_FALSE (plugin.startProcessing());
              EXPECT_EQ (process (plugin), CLAP_PROCESS_ERROR);
          } },
        { "init twice, activate twice, destroyed while processing",
          [&] (ClapInstance& plugin) {
              ASSERT_TRUE (plugin.init());
              EXPECT_TRUE (plugin.init());
              EXPECT_TRUE (plugin.activate (44100.0, 32, 256));
              EXPECT_TRUE (plugin.activate (96000.0, 32, 1024));
              EXPECT_TRUE (plugin.startProcessing());
              EXPECT_EQ (process (plugin), CLAP_PROCESS_CONTINUE);
          } },
        { "deactivated and stopped without being started",
          [&] (ClapInstance& plugin) {
              ASSERT_TRUE (plugin.init());
              plugin.stopProcessing();
              plugin.deactivate();
              EXPECT_FALSE (plugin.activate (0.0, 32, 512)) << "no sample rate";
              EXPECT_EQ (process (plugin), CLAP_PROCESS_ERROR);
          } },
        { "extensions used before init",
          [] (ClapInstance& plugin) {
              const auto& gui = plugin.gui();
              EXPECT_FALSE (gui.create (&plugin.plugin(), CLAP_WINDOW_API_X11, false));
              gui.destroy (&plugin.plugin());
              EXPECT_EQ (plugin.params().count (&plugin.plugin()), 0u);
              EXPECT_FALSE (plugin.save().has_value());
              EXPECT_FALSE (plugin.load ({ 1, 2, 3 }));
          } },
        { "editor destroyed with the plug-in",
          [] (ClapInstance& plugin) {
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

    const auto destroyTimed = [] (ClapInstance& plugin, Measured& measured) {
        const auto started = Clock::now();
        plugin.destroy();
        const auto took = Clock::now() - started;
        measured.longest = std::max (measured.longest, took);
        measured.total += took;
        ++measured.count;
        EXPECT_LT (took, destroyBound) << std::chrono::duration_cast<milliseconds> (took).count() << " ms";
    };

    const auto report = [] (const char* name, const Measured& measured) {
        using std::chrono::duration_cast;
        using std::chrono::microseconds;
        std::cout << name << ": " << measured.count << " destroyed, longest "
                  << duration_cast<microseconds> (measured.longest).count() << " us, mean "
                  << duration_cast<microseconds> (measured.total).count() / std::max (measured.count, 1) << " us"
                  << std::endl;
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
    runLoopUntil (
        *keeper, LoopDriver::hostBoth, [] { return false; }, milliseconds (1200));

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

    for (const char* situation :
         { "instance-alive", "instance-alive-own-loop", "editor-open", "destroyed-without-deinit",
           "initialised-without-instance", "destroyed-by-static-at-exit", "editor-destroyed-by-static-at-exit" })
    {
        SCOPED_TRACE (situation);
        const auto end = runExitingHost ({ exitHostPath, pluginPath, situation }, setUpBound, exitBound);

        expectCleanExit (end, setUpBound, exitBound);
        std::cout << situation << ": exited in " << end.exitTook.count() << " ms" << std::endl;
    }
}
