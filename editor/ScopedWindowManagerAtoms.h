#pragma once

// JUCE's X11 code looks up the atoms that a window manager creates (WM_PROTOCOLS, WM_STATE...) once,
// when it first connects to the display, and only looks: on a display without a window manager they
// do not exist yet, and JUCE then puts its windows on the desktop with requests that name atom 0.
// The server refuses those with BadAtom, and since JUCE installs its X error handlers only in
// standalone programs, Xlib's default handler ends any host that has not installed one of its own.
//
// Made before JUCE's first connection, an object of this class creates those atoms, so JUCE finds
// them. A display forgets its atoms when its last client leaves, so the object keeps a connection
// of its own open while it lives: it must live until JUCE holds its connection. Where JUCE is
// connected already, or there is no display, it does nothing.
class ScopedWindowManagerAtoms
{
public:
    ScopedWindowManagerAtoms();
    ~ScopedWindowManagerAtoms();

    ScopedWindowManagerAtoms (const ScopedWindowManagerAtoms&) = delete;
    ScopedWindowManagerAtoms& operator= (const ScopedWindowManagerAtoms&) = delete;

private:
    void* display = nullptr; // Display*, kept out of this header: Xlib's macros clash with JUCE's names
};
