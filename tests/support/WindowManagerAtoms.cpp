#include "support/WindowManagerAtoms.h"

// After GoogleTest: Xlib defines macros such as None and Bool that clash with its names.
#include <X11/Xlib.h>

namespace qvktest
{
void WindowManagerAtoms::SetUp()
{
    auto* connection = XOpenDisplay (nullptr);
    ASSERT_NE (connection, nullptr) << "no X display: run these tests inside tools/test-sandbox.sh";
    display = connection;

    for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                              "_NET_WM_STATE_ABOVE" })
        XInternAtom (connection, atom, False);

    XSync (connection, False);
}

void WindowManagerAtoms::TearDown()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));

    display = nullptr;
}
} // namespace qvktest
