#include "ActionAfterPopup.h"

#include "StatePoster.h"

#include <utility>

namespace
{
// The refresh that paints what a closed popup covered, the next, which sends that picture to the
// screen, and one to spare.
constexpr int refreshesForPopupToGo = 3;
} // namespace

ActionAfterPopup::ActionAfterPopup (juce::Component& ownerComponent) : owner (ownerComponent) {}

ActionAfterPopup::~ActionAfterPopup()
{
    refreshes.reset();
}

void ActionAfterPopup::runAfterRepaint (std::function<void()> action)
{
    runWaitingAction();

    auto* window = owner.getTopLevelComponent();

    if (window == nullptr || ! window->isShowing())
    {
        action();
        return;
    }

    window->repaint();
    waitingAction = std::move (action);
    refreshesUntilAction = refreshesForPopupToGo;

    // The action runs from a post, not inside the refresh's callback, which it would delete. The
    // post is skipped once the owner, and with it this object, is gone.
    refreshes = std::make_unique<juce::VBlankAttachment> (&owner, [this] {
        if (--refreshesUntilAction == 0)
            VOK::postToComponent (juce::Component::SafePointer<juce::Component> (&owner),
                                  [this] (juce::Component&) { runWaitingAction(); });
    });
}

void ActionAfterPopup::runWaitingAction()
{
    refreshes.reset();

    if (auto action = std::exchange (waitingAction, nullptr))
        action();
}
