#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Puts a window of the program's own whole on its display when it first shows. The standalone's
// window takes its last position from its own settings and keeps it on the screen by the size it
// has before it gets its resizable border, which adds a few pixels on the right and at the bottom:
// a window as wide as the screen allows opened with its right edge and resize corner off the screen.
class WindowOnScreen : private juce::ComponentListener
{
public:
    // Watches the window until it first shows, or until the window or this object goes.
    explicit WindowOnScreen (juce::Component& window);
    ~WindowOnScreen() override;

private:
    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    void stopWatching();

    juce::Component* watched;

    JUCE_DECLARE_NON_COPYABLE (WindowOnScreen)
};
