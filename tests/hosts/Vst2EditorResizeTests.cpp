// SPDX-License-Identifier: GPL-3.0-or-later
//
// The user drags the VST 2 editor's resize corner: the plug-in asks the host to resize its window
// (audioMasterSizeWindow, under the number hosts use) only when the host says it can do
// "sizeWindow", and the new scale is kept either way. Like every test of the built plug-in, these
// run in a network namespace with nothing but loopback (tools/test-sandbox.sh makes one).

#include "HostTestSupport.h"
#include "HostWindow.h"
#include "Vst2TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace
{
using namespace qvkhost;
using Clock = std::chrono::steady_clock;

[[maybe_unused]] const auto* const desktopSession = ::testing::AddGlobalTestEnvironment (new DesktopSessionStandIn);

// The number hosts know the request by, whatever the plug-in's declarations call it.
constexpr int hostsSizeWindowOpcode = 15;
constexpr int hostsCanDoOpcode = 37;

constexpr int designWidth = 1140, designHeight = 246;
constexpr double usersScale = 0.75;
constexpr int usersWidth = 855;
// The framework keeps the aspect ratio by rounding the height either way.
constexpr int heightTolerance = 1;
// The corner lies inside the editor's bottom-right 18 pixels; the host window sits at the screen's
// top left, so window and screen positions agree.
constexpr int cornerInset = 5;
constexpr int dragSteps = 10;
constexpr auto deadline = std::chrono::milliseconds (5000);
constexpr auto idleStep = std::chrono::milliseconds (5);

Vst2Library& library()
{
    static Vst2Library instance (QVK_VST2_PLUGIN_PATH);
    return instance;
}

class EditorResizedByUser : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        plugin.open();
        plugin.setHostCanSizeWindow (hostCanSizeWindow());
    }

    bool hostCanSizeWindow() const { return GetParam(); }

    // The host's idle calls carry the plug-in's event loop, so every wait idles the editor.
    bool idleUntil (const std::function<bool()>& done)
    {
        for (const auto end = Clock::now() + deadline; Clock::now() < end; std::this_thread::sleep_for (idleStep))
        {
            plugin.idleEditor();

            if (done())
                return true;
        }

        return false;
    }

    void idleFor (std::chrono::milliseconds span)
    {
        for (const auto end = Clock::now() + span; Clock::now() < end; std::this_thread::sleep_for (idleStep))
            plugin.idleEditor();
    }

    void xdotool (const std::string& arguments)
    {
        const auto result = runCommand ("xdotool " + arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        idleFor (std::chrono::milliseconds (50));
    }

    // Presses on the corner, moves it in steps to the new width (the height is the framework's to
    // choose) and lets go, as a user's hand would.
    void dragCornerToWidth (int width)
    {
        const int fromX = designWidth - cornerInset, fromY = designHeight - cornerInset;
        const int toX = width - cornerInset, toY = static_cast<int> (designHeight * usersScale) - cornerInset;
        xdotool ("mousemove --sync " + std::to_string (fromX) + " " + std::to_string (fromY) + " mousedown 1");

        for (int step = 1; step <= dragSteps; ++step)
            xdotool ("mousemove --sync " + std::to_string (fromX + (toX - fromX) * step / dragSteps) + " "
                     + std::to_string (fromY + (toY - fromY) * step / dragSteps));

        xdotool ("mouseup 1");
    }

    static bool hasUsersSize (std::pair<int, int> size)
    {
        return size.first == usersWidth
               && std::abs (size.second - static_cast<int> (designHeight * usersScale)) <= heightTolerance;
    }

    Vst2Plugin plugin { library().vstPluginMain() };
};
} // namespace

TEST_P (EditorResizedByUser, AsksTheHostToResizeOnlyWhenItCanAndKeepsTheScale)
{
    HostWindow window;
    ASSERT_TRUE (plugin.openEditor (window.window()));
    ASSERT_TRUE (idleUntil ([&] { return showsGreenDevice (window.pluginPixel (devicePictureX, devicePictureY)); }));

    dragCornerToWidth (usersWidth);

    // The plug-in's own window takes the new size whether or not the host resizes around it.
    EXPECT_TRUE (idleUntil ([&] {
        const auto size = window.pluginSize();
        return size && hasUsersSize (*size);
    })) << "the editor's window follows the drag";

    const auto requests = plugin.hostRequestLog();
    EXPECT_NE (std::find (requests.begin(), requests.end(), hostsCanDoOpcode), requests.end())
        << "the plug-in asked first";

    if (hostCanSizeWindow())
    {
        const auto sizes = plugin.sizeWindowRequests();
        ASSERT_FALSE (sizes.empty()) << "no audioMasterSizeWindow (" << hostsSizeWindowOpcode << ") reached the host";
        EXPECT_TRUE (hasUsersSize (sizes.back())) << sizes.back().first << " x " << sizes.back().second;
    }
    else
    {
        EXPECT_EQ (std::find (requests.begin(), requests.end(), hostsSizeWindowOpcode), requests.end())
            << "a host that cannot resize was asked to";
    }

    // Closing the editor saves the scale at once instead of after the settings file's delay.
    plugin.closeEditor();
    const auto stored = storedEditorScale();
    ASSERT_TRUE (stored.has_value());
    EXPECT_NEAR (*stored, usersScale, 0.001);
}

INSTANTIATE_TEST_SUITE_P (Vst2Host, EditorResizedByUser, ::testing::Bool(),
                          [] (const ::testing::TestParamInfo<bool>& info) {
                              return info.param ? "HostCanSizeWindow" : "HostCannotSizeWindow";
                          });
