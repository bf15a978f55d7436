#pragma once

// The bare benchmark display has no window manager, so the atoms one creates before any program
// starts (WM_PROTOCOLS, WM_STATE...) do not exist; JUCE only looks them up and, without them, sends
// requests with no atom, which the server rejects and Xlib's default handler answers by ending the
// process. This makes them and keeps its connection open while it lives, because the display
// forgets its atoms when its last client leaves.
namespace qvkbench
{
class DisplayAtoms
{
public:
    DisplayAtoms();
    ~DisplayAtoms();

    DisplayAtoms (const DisplayAtoms&) = delete;
    DisplayAtoms& operator= (const DisplayAtoms&) = delete;

private:
    void* display = nullptr; // Display*, kept out of this header: Xlib's macros clash with JUCE's names
};
} // namespace qvkbench
