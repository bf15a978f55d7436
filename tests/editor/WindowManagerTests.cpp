// What only a window manager does for the About and info windows: the title bar with its close box,
// and keeping the info window above the others. These tests run with openbox on their display
// (own-desktop.sh --window-manager); every other editor test runs on a bare display.

#include "EditorTestSupport.h"
#include "vok_about_us.h"
#include "vok_info_window.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace qvktest;

namespace
{
constexpr int windowDeadlineMs = 5000;

// The X window of the one open window with that title, once the window manager has framed it and
// it has come to rest (the framework moves a window once more when it learns the frame's size);
// empty when that does not happen in time.
juce::String managedWindowNamed (const juce::String& title)
{
    constexpr juce::uint32 restMs = 300;
    juce::String window;
    juce::Rectangle<int> geometry;
    auto restingSince = juce::Time::getMillisecondCounter();

    pumpUntil (
        [&] {
            const auto windows = xWindowsNamed (title);
            window = windows.size() == 1 && xWindowProperty (windows[0], "_NET_FRAME_EXTENTS").isNotEmpty()
                         ? windows[0]
                         : juce::String();
            const auto now = juce::Time::getMillisecondCounter();

            if (window.isEmpty() || std::exchange (geometry, xWindowGeometry (window)) != geometry)
                restingSince = now;

            return window.isNotEmpty() && now - restingSince >= restMs;
        },
        windowDeadlineMs);
    return window;
}

// The middle of the close box the window manager draws: the right-most button of the title bar,
// a square as high as the bar, at the frame's top right corner.
juce::Point<int> closeBoxOf (const juce::String& window)
{
    // left, right, top, bottom
    auto extents = juce::StringArray::fromTokens (xWindowProperty (window, "_NET_FRAME_EXTENTS"), ",", {});
    const auto client = xWindowGeometry (window);
    const auto right = extents[1].getIntValue(), titleBar = extents[2].getIntValue();
    return { client.getRight() + right - titleBar / 2, client.getY() - titleBar / 2 };
}

// The windows the window manager stacks, bottom first.
juce::Array<juce::int64> stackingOrder()
{
    juce::Array<juce::int64> windows;

    // "0x400004, 0x600004"
    for (auto id : juce::StringArray::fromTokens (xWindowProperty ({}, "_NET_CLIENT_LIST_STACKING"), ",", {}))
        windows.add (id.trim().getHexValue64());

    return windows;
}

int stackingPosition (const juce::String& window)
{
    return stackingOrder().indexOf (window.getLargeIntValue());
}

struct DesktopWindowCase
{
    const char* title;
    std::function<juce::DocumentWindow*()> open;
};
} // namespace

TEST (WindowManager, TheAboutAndInfoWindowsCloseThroughTheirTitleBarsCloseBox)
{
    for (const auto& opened :
         { DesktopWindowCase { "About Us", [] { return AboutUs::open (juce::Colours::black, "SN"); } },
           DesktopWindowCase { "Connection lost", [] {
                                  return InfoWindow::open ("Connection lost", "Heartbeat timeout.\nReconnecting...");
                              } } })
    {
        SCOPED_TRACE (opened.title);
        const juce::Component::SafePointer<juce::DocumentWindow> window (opened.open());
        const auto xWindow = managedWindowNamed (opened.title);
        ASSERT_TRUE (xWindow.isNotEmpty()) << "the window manager framed no window \"" << opened.title << "\"";

        // The window asks for moving and closing only. Openbox still draws a minimise button on every
        // frame whatever a window asks; window managers that honour these hints draw only the close box.
        constexpr auto moveFunction = 0x4, closeFunction = 0x20, minimiseAndMaximiseDecorations = 0x60;
        const auto hints = juce::StringArray::fromTokens (xWindowProperty (xWindow, "_MOTIF_WM_HINTS"), ",", {});
        ASSERT_GE (hints.size(), 3) << "no window-manager hints on \"" << opened.title << "\"";
        EXPECT_EQ (hints[1].trim().getHexValue32(), moveFunction | closeFunction);
        EXPECT_EQ (hints[2].trim().getHexValue32() & minimiseAndMaximiseDecorations, 0);

        // A real click on the decoration the window manager drew; it asks the window to close.
        xClickAt (closeBoxOf (xWindow));
        EXPECT_TRUE (pumpUntil ([&] { return window == nullptr; }, windowDeadlineMs)) << "the window deletes itself";
        EXPECT_TRUE (pumpUntil ([&] { return xWindowsNamed (opened.title).isEmpty(); }, windowDeadlineMs));
    }
}

TEST (WindowManager, TheInfoWindowStaysAboveAWindowRaisedAfterIt)
{
    const juce::Component::SafePointer<InfoWindow> info (InfoWindow::open ("No device", "Nothing answered."));
    const auto infoWindow = managedWindowNamed ("No device");
    ASSERT_TRUE (infoWindow.isNotEmpty());
    EXPECT_TRUE (xWindowProperty (infoWindow, "_NET_WM_STATE").contains ("_NET_WM_STATE_ABOVE"))
        << "as the window manager sees it";

    // An ordinary window opened, raised and focused later, in the middle of the screen as well.
    const juce::Component::SafePointer<AboutUs> about (AboutUs::open (juce::Colours::black, "SN"));
    const auto aboutWindow = managedWindowNamed ("About Us");
    ASSERT_TRUE (aboutWindow.isNotEmpty());
    about->toFront (true);

    EXPECT_TRUE (pumpUntil ([&] { return stackingPosition (aboutWindow) >= 0; }, windowDeadlineMs));
    EXPECT_GT (stackingPosition (infoWindow), stackingPosition (aboutWindow));

    // What the user sees where the two overlap: the info window's "OK" lies over a plain part of the
    // About window's body (both bodies have the same colour, the button does not). Screen positions
    // come from the X server: inside a frame the framework's own may be off by the frame's border.
    auto* ok = findButton (*info->getContentComponent(), "OK");
    ASSERT_NE (ok, nullptr);
    const auto okOnScreen = xWindowGeometry (infoWindow).getPosition() + ok->getBounds().getPosition()
                            + juce::Point<int> (6, ok->getHeight() / 2);
    const auto aboutArea = xWindowGeometry (aboutWindow);
    ASSERT_TRUE (aboutArea.contains (okOnScreen));
    const juce::Point<int> aboutBodyOnScreen (aboutArea.getCentreX(), aboutArea.getBottom() - 5);
    ASSERT_TRUE (pumpUntil ([&] { return near (xScreenPixel (aboutBodyOnScreen), kBodyColour); }, windowDeadlineMs))
        << "the About window is on screen: " << xScreenPixel (aboutBodyOnScreen).toDisplayString (false) << " at "
        << aboutBodyOnScreen.toString();
    const auto okPixel = xScreenPixel (okOnScreen);
    EXPECT_FALSE (near (okPixel, kBodyColour))
        << "the About window covers the info window: " << okPixel.toDisplayString (false);

    about->closeButtonPressed();
    info->closeButtonPressed();
}
