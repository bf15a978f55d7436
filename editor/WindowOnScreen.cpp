#include "WindowOnScreen.h"

#include <utility>

WindowOnScreen::WindowOnScreen (juce::Component& window) : watched (&window)
{
    window.addComponentListener (this);
}

WindowOnScreen::~WindowOnScreen()
{
    stopWatching();
}

void WindowOnScreen::componentVisibilityChanged (juce::Component& window)
{
    if (! window.isVisible())
        return;

    stopWatching();

    // The window is told it shows before the display maps it, so it moves before it is seen. A
    // frame the window manager draws around it counts as part of it.
    juce::BorderSize<int> frame;

    if (auto* peer = window.getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;

    const auto bounds = frame.addedTo (window.getBounds());
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);

    if (display == nullptr)
        return;

    // Moved only: a window larger than the area goes to its top left.
    const auto position = bounds.constrainedWithin (display->userArea).getPosition();

    if (position != bounds.getPosition())
        window.setTopLeftPosition (position + juce::Point<int> (frame.getLeft(), frame.getTop()));
}

void WindowOnScreen::componentBeingDeleted (juce::Component&)
{
    stopWatching();
}

void WindowOnScreen::stopWatching()
{
    if (auto* window = std::exchange (watched, nullptr))
        window->removeComponentListener (this);
}
