#pragma once

// The atoms a window manager creates before any program starts: those JUCE looks up when it connects
// to the display, and those it names when it puts a window on the desktop. A display without a
// window manager lacks them until someone creates them. Plain C++, for the test hosts too.
inline constexpr const char* windowManagerAtomNames[] {
    "WM_PROTOCOLS",    "WM_DELETE_WINDOW",     "WM_TAKE_FOCUS",       "WM_STATE",
    "WM_CHANGE_STATE", "_NET_WM_PING",         "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE",   "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE"
};
