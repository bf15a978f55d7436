// SPDX-License-Identifier: GPL-3.0-or-later
//
// The editors in a host that installs no X error handler of its own, on a display without a window
// manager (a kiosk, a build machine's virtual display): Xlib's default handler ends such a host at
// the first request the server refuses, so the editors must send none. Unlike the other host tests,
// nothing here creates the window manager's atoms first: each test runs on a bare display of its
// own (tests/support/own-desktop.sh). The plug-ins search the network as soon as they exist, so
// these tests too run only in a network namespace with nothing but loopback.

#include "ClapTestHost.h"
#include "HostTestSupport.h"
#include "HostWindow.h"
#include "Vst2TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// After GoogleTest: Xlib defines macros such as None and Bool that clash with its names.
#include <X11/Xlib.h>

namespace
{
using namespace qvkhost;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto deadline = milliseconds (10000);

bool displayHasTheWindowManagersAtoms()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const bool found = XInternAtom (display, "WM_PROTOCOLS", True) != 0;
    XCloseDisplay (display);
    return found;
}

class BareDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (networkInterfaceNames(), std::vector<std::string> { "lo" })
            << "the plug-in sends on the network: run these tests inside tools/test-sandbox.sh";
        ASSERT_FALSE (displayHasTheWindowManagersAtoms()) << "the display is not bare";
    }

    HostWindow window;
};

TEST_F (BareDisplay, TheVst2EditorOpensAndCloses)
{
    Vst2Library library (QVK_VST2_PLUGIN_PATH);
    Vst2Plugin plugin (library.vstPluginMain());
    plugin.open();

    ASSERT_TRUE (plugin.openEditor (window.window()));

    for (const auto end = Clock::now() + deadline; window.children().empty() && Clock::now() < end;)
    {
        plugin.idleEditor();
        std::this_thread::sleep_for (milliseconds (5));
    }

    EXPECT_EQ (window.children().size(), 1u);
    plugin.closeEditor();
    EXPECT_TRUE (window.children().empty());
}

TEST_F (BareDisplay, TheClapEditorOpensAndCloses)
{
    ClapLibrary library (QVK_CLAP_PLUGIN_PATH);
    ClapInstance plugin (library);
    ASSERT_TRUE (plugin.init());

    const auto& gui = plugin.gui();
    clapabi::clap_window parent {};
    parent.api = clapabi::CLAP_WINDOW_API_X11;
    parent.x11 = window.window();

    ASSERT_TRUE (gui.create (&plugin.plugin(), clapabi::CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui.set_parent (&plugin.plugin(), &parent));
    ASSERT_TRUE (gui.show (&plugin.plugin()));
    EXPECT_TRUE (plugin.runMainLoopUntil ([&] { return window.children().size() == 1; }, deadline));

    gui.destroy (&plugin.plugin());
    EXPECT_TRUE (plugin.runMainLoopUntil ([&] { return window.children().empty(); }, deadline));
}
} // namespace
