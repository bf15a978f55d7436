// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built CLAP plug-in called from a host's other threads: states loaded and parameters set while
// an audio thread processes, and the editor opened and closed while it does.
// The plug-in starts looking for devices on the network as soon as it exists, so these tests refuse
// to run anywhere but in a network namespace with nothing but loopback (tools/test-sandbox.sh makes one).

#include "ClapPluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace qvkhost;
using namespace qvkhost::claptests;
using namespace clapabi;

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
        ASSERT_TRUE (runLoopUntil (
            *plugin, loop.driver,
            [&] { return showsGreenDevice (window.pluginPixel (devicePictureX, devicePictureY)); },
            milliseconds (5000)))
            << "the new instance's green device";

        // Such a host saves from its own thread too.
        constexpr int loads = 20; // the last one loads the first state
        std::atomic<int> refused { 0 }, unsaved { 0 };
        std::atomic<bool> loaderDone { false };
        std::thread loader ([&] {
            for (int load = 1; load <= loads; ++load)
            {
                refused += plugin->load (load % 2 == 0 ? states.first : states.second, 64) ? 0 : 1;
                unsaved += plugin->save (64).has_value() ? 0 : 1;
            }

            loaderDone = true;
        });

        const bool finished = runLoopUntil (
            *plugin, loop.driver, [&] { return loaderDone.load(); }, milliseconds (20000));
        loader.join();
        ASSERT_TRUE (finished);
        EXPECT_EQ (refused, 0);
        EXPECT_EQ (unsaved, 0);
        EXPECT_EQ (parameterValues (*plugin), states.firstValues);

        // The host hears of the new values on its main thread, the only thread it takes that on.
        EXPECT_TRUE (runLoopUntil (
            *plugin, loop.driver, [&] { return plugin->valueRescans() > 0; }, milliseconds (3000)));
        EXPECT_EQ (plugin->mainThreadCallsElsewhere(), 0);
        EXPECT_EQ (plugin->flushRequests(), 0) << "the host's own values came back to it";

        // The editor lives on. It takes its device picture when it opens: the next one shows the blue
        // device of the last project loaded.
        EXPECT_EQ (window.children().size(), 1u);
        expectEditorAspectRatio (editorSize (*plugin));
        gui.destroy (self);
        ASSERT_TRUE (runLoopUntil (
            *plugin, loop.driver, [&] { return window.children().empty(); }, milliseconds (3000)));
        ASSERT_TRUE (gui.create (self, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui.set_parent (self, &clapWindow));
        ASSERT_TRUE (gui.show (self));
        EXPECT_TRUE (runLoopUntil (
            *plugin, loop.driver,
            [&] {
                const auto pixel = window.pluginPixel (devicePictureX, devicePictureY);
                return pixel.has_value() && *pixel != 0 && ! showsGreenDevice (pixel);
            },
            milliseconds (5000)))
            << std::hex << window.pluginPixel (devicePictureX, devicePictureY).value_or (0);

        // What the message thread finished of the restores saves alike.
        auto fresh = initialisedInstance (loop.features);
        ASSERT_TRUE (fresh->load (plugin->save().value()));
        EXPECT_EQ (parameterValues (*fresh), states.firstValues);

        gui.destroy (self);
        EXPECT_TRUE (runLoopUntil (
            *plugin, loop.driver, [&] { return window.children().empty(); }, milliseconds (3000)));
    }
}

// The host's main thread loads projects and reads parameters while its audio thread processes
// 32-frame blocks that carry parameter changes of their own.
TEST (ClapThreads, TheMainThreadSetsParametersWhileAnotherThreadProcessesSmallBlocks)
{
    const auto states = twoSavedStates (41);
    auto plugin = initialisedInstance();
    startAudio (*plugin);

    AudioThread audio (*plugin, [] (int block) {
        return block % 4 == 0 ? std::vector<ParamValue> { { sizeId, static_cast<double> (block % 256) } }
                              : std::vector<ParamValue> {};
    });
    ASSERT_TRUE (runLoopUntil (
        *plugin, LoopDriver::hostBoth, [&] { return audio.blocks() > 0; }, milliseconds (5000)));

    for (int load = 0; load < 40; ++load)
    {
        ASSERT_TRUE (plugin->load (load % 2 == 0 ? states.first : states.second));
        const auto values = parameterValues (*plugin);
        EXPECT_EQ (std::count (values.begin(), values.end(), std::nullopt), 0);
        runLoopUntil (
            *plugin, LoopDriver::hostBoth, [] { return true; }, milliseconds (0));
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
            ASSERT_TRUE (runLoopUntil (
                *plugin, LoopDriver::hostBoth, [&] { return window.children().size() == 1; }, milliseconds (5000)));
            ASSERT_TRUE (gui.hide (self));
            gui.destroy (self);
            ASSERT_TRUE (runLoopUntil (
                *plugin, LoopDriver::hostBoth, [&] { return window.children().empty(); }, milliseconds (5000)));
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
