#include "vok_desktop_windows.h"

JUCE_IMPLEMENT_SINGLETON (DesktopWindows)

DesktopWindows::DesktopWindows()
{
    // The shut-down deletes the newest objects first: with the desktop made before the registry,
    // the windows leave the desktop while it still exists.
    juce::Desktop::getInstance();
}

DesktopWindows::~DesktopWindows()
{
    windows.clear();
    clearSingletonInstance();
}

void DesktopWindows::close (juce::DocumentWindow* window)
{
    if (auto* registry = getInstanceWithoutCreating())
        registry->windows.removeObject (window);
}
