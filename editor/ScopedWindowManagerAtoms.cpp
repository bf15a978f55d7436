#include "ScopedWindowManagerAtoms.h"

// Declares JUCE's X11 classes, which load the X library at run time as the rest of JUCE does.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The atoms JUCE looks up when it connects, and those it names when it puts a window on the desktop.
constexpr const char* windowManagerAtoms[] { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                                             "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                                             "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE" };
} // namespace

ScopedWindowManagerAtoms::ScopedWindowManagerAtoms()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();

    if (! x11->loadAllSymbols())
        return;

    auto* connection = x11->xOpenDisplay (nullptr);

    if (connection == nullptr)
        return;

    for (const auto* name : windowManagerAtoms)
        x11->xInternAtom (connection, name, False);

    x11->xSync (connection, False);
    display = connection;
}

ScopedWindowManagerAtoms::~ScopedWindowManagerAtoms()
{
    if (display != nullptr)
        juce::X11Symbols::getInstance()->xCloseDisplay (static_cast<::Display*> (display));
}
