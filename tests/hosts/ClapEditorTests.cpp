// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built CLAP plug-in's editor in a host's X11 window, at the host's scale, and the ways a host
// runs JUCE's message loop for it: on the host's timer and descriptors or on the plug-in's own thread.
// The plug-in starts looking for devices on the network as soon as it exists, so these tests refuse
// to run anywhere but in a network namespace with nothing but loopback (tools/test-sandbox.sh makes one).

#include "ClapPluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

using namespace qvkhost;
using namespace qvkhost::claptests;
using namespace clapabi;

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
    EXPECT_TRUE (runLoopUntil (
        *plugin, LoopDriver::hostBoth, [&] { return window.children().size() == 1; }, milliseconds (3000)));

    EXPECT_TRUE (gui.hide (self));
    EXPECT_TRUE (gui.show (self));

    gui.destroy (self);
    EXPECT_TRUE (runLoopUntil (
        *plugin, LoopDriver::hostBoth, [&] { return window.children().empty(); }, milliseconds (3000)));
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
    EXPECT_EQ (uint64_t { hints.aspect_ratio_width } * 246, uint64_t { hints.aspect_ratio_height } * 1140)
        << "1140 : 246";

    const auto initial = editorSize (*plugin);

    struct Case
    {
        const char* name;
        uint32_t width, height;
    };

    for (const auto& proposal :
         { Case { "wider", 1600, 246 }, Case { "taller", 1140, 400 }, Case { "both, unevenly", 1500, 250 },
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
    const auto deviceShownAt = [&window] (double scale) {
        return showsGreenDevice (
            window.pluginPixel (static_cast<int> (devicePictureX * scale), static_cast<int> (devicePictureY * scale)));
    };
    EXPECT_TRUE (runLoopUntil (
        *plugin, LoopDriver::hostBoth, [&] { return deviceShownAt (hostScale); }, milliseconds (5000)));

    // The user drags the host's frame smaller.
    EditorSize smaller { static_cast<uint32_t> (std::lround (1140 * usersScale * hostScale)),
                         static_cast<uint32_t> (std::lround (246 * usersScale * hostScale)) };
    ASSERT_TRUE (gui.adjust_size (self, &smaller.width, &smaller.height));
    ASSERT_TRUE (gui.set_size (self, smaller.width, smaller.height));
    // Fault: at a fractional scale the editor took a size a pixel taller than the host's window.
    const auto reported = editorSize (*plugin);
    EXPECT_EQ (reported.width, smaller.width);
    EXPECT_EQ (reported.height, smaller.height);
    window.resize (static_cast<int> (smaller.width), static_cast<int> (smaller.height));
    const auto smallerSize = std::make_pair (static_cast<int> (smaller.width), static_cast<int> (smaller.height));
    EXPECT_TRUE (runLoopUntil (
        *plugin, LoopDriver::hostBoth,
        [&] { return window.pluginSize() == smallerSize && deviceShownAt (usersScale * hostScale); },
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
                              Case { "the plug-in's own thread, for a host without either", hostWithoutLoopSupport,
                                     LoopDriver::pluginThread } })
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
        EXPECT_TRUE (runLoopUntil (
            *plugin, loop.driver,
            [&] { return showsGreenDevice (window.pluginPixel (devicePictureX, devicePictureY)); },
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
    EXPECT_TRUE (runLoopUntil (
        *restored, LoopDriver::pluginThread, [&] { return window.children().size() == 1; }, milliseconds (3000)));

    gui.destroy (self);
    EXPECT_TRUE (runLoopUntil (
        *restored, LoopDriver::pluginThread, [&] { return window.children().empty(); }, milliseconds (3000)));

    startAudio (*restored);
    expectBitExactPassThrough (*restored, 256, true);
}
