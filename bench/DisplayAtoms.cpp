/*
 * Opens its own X connection, creates the window-manager atoms on it, and closes that connection
 * on destruction.
 */
#include "bench/DisplayAtoms.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace qvkbench
{
DisplayAtoms::DisplayAtoms()
{
    auto* connection = XOpenDisplay (nullptr);

    if (connection == nullptr)
        throw std::runtime_error ("no X display: run this inside tools/test-sandbox.sh");

    display = connection;

    for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                              "_NET_WM_STATE_ABOVE" })
        XInternAtom (connection, atom, False);

    // The constructor waits here until the server has handled every XInternAtom request.
    XSync (connection, False);
}

DisplayAtoms::~DisplayAtoms()
{
    XCloseDisplay (static_cast<Display*> (display));
}
} // namespace qvkbench
