#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Owns the editor's free-standing windows (About, info). They outlive the editor that opened them,
// but not the framework: a host may unload the library while one is still open, and a window left
// behind would then be driven by code that is gone. The framework's shut-down deletes this registry,
// and with it every window still open.
class DesktopWindows : private juce::DeletedAtShutdown
{
public:
    ~DesktopWindows() override;

    // Takes a window that is on the desktop; it stays until close() or the framework's shut-down.
    template <typename Window>
    static Window* adopt (std::unique_ptr<Window> window)
    {
        auto* raw = window.get();
        getInstance()->windows.add (window.release());
        return raw;
    }

    // Deletes a window the registry owns, and with it its content.
    static void close (juce::DocumentWindow* window);

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (DesktopWindows)

private:
    DesktopWindows();

    juce::OwnedArray<juce::DocumentWindow> windows;

    JUCE_DECLARE_NON_COPYABLE (DesktopWindows)
};
