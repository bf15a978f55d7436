#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros such as None and Bool that clash with its names.
#include <X11/Xlib.h>

namespace
{
// The bare test display has no window manager, so the atoms a window manager would have created
// (WM_PROTOCOLS among them) do not exist, and JUCE, which looks them up without creating them,
// sends an invalid atom when it makes its first window. This creates them before any test runs
// and keeps the connection open, so the server does not reset and forget them.
class WindowManagerAtoms : public testing::Environment
{
public:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr) << "no X display: run these tests inside tools/test-sandbox.sh";

        for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE" })
            XInternAtom (display, atom, False);

        XSync (display, False);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    Display* display = nullptr;
};

[[maybe_unused]] testing::Environment* const windowManagerAtoms = testing::AddGlobalTestEnvironment (new WindowManagerAtoms);
} // namespace
