#pragma once

#include <gtest/gtest.h>

namespace qvktest
{
// The bare test display has no window manager, so the atoms a window manager creates before any
// program starts (WM_PROTOCOLS, WM_STATE...) do not exist. JUCE only looks them up and, without
// them, sends requests with no atom that the server rejects; a plug-in build installs no X error
// handler (a host has its own), so Xlib's default handler ends the process. This environment
// creates them before the first test. Its connection stays open for the whole run because a
// display started without -noreset forgets its atoms when its last client leaves.
class WindowManagerAtoms : public ::testing::Environment
{
public:
    void SetUp() override;
    void TearDown() override;

private:
    void* display = nullptr; // Display*, kept out of this header: Xlib's macros clash with GoogleTest's names
};
} // namespace qvktest
