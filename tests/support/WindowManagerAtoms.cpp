#include "support/WindowManagerAtoms.h"

#include "WindowManagerAtomNames.h"

// After GoogleTest: Xlib defines macros such as None and Bool that clash with its names.
#include <X11/Xlib.h>

namespace qvktest
{
void WindowManagerAtoms::SetUp()
{
    auto* connection = XOpenDisplay (nullptr);
    ASSERT_NE (connection, nullptr) << "no X display: run these tests inside tools/test-sandbox.sh";
    display = connection;

    for (const auto* name : windowManagerAtomNames)
        XInternAtom (connection, name, False);

    XSync (connection, False);
}

void WindowManagerAtoms::TearDown()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));

    display = nullptr;
}
} // namespace qvktest
