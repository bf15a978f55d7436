#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Runs what a choice in a popup (the main menu, the preset list) does once the panel shows none of
// the popup. The popup's window is gone as it closes, but the window system leaves what it covered
// as it was until the panel paints it again, and an action that holds the message loop (a device
// probe, a preset load, the first decoding of a device picture), opens a dialog or starts another
// program kept pieces of the popup on the panel, for seconds or for good. So the action waits until
// the window has painted the covered part and that picture has gone out to the screen, which takes
// a few of the display's refreshes.
class ActionAfterPopup
{
public:
    // The owner is the component that owns this object: its deletion takes a waiting action with it,
    // as a window closed while the popup was open takes the choice with it.
    explicit ActionAfterPopup (juce::Component& owner);
    ~ActionAfterPopup();

    // Repaints the owner's window and runs the action once that picture has reached the screen; an
    // action still waiting from an earlier popup runs first. A window not on the screen has nothing
    // to paint: the action runs at once.
    void runAfterRepaint (std::function<void()> action);

private:
    void runWaitingAction();

    juce::Component& owner;
    std::function<void()> waitingAction;
    int refreshesUntilAction = 0;
    std::unique_ptr<juce::VBlankAttachment> refreshes;

    JUCE_DECLARE_NON_COPYABLE (ActionAfterPopup)
};
