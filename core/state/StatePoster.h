#pragma once

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

namespace VOK
{
// True where writing the state tree is allowed right now: on the message thread, or on a thread
// that holds the message manager's lock.
inline bool mayWriteStateTreeHere()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->currentThreadHasLockedMessageManager();
}

// Runs a state-tree write on the message thread: at once when already there, else posted. Posts
// from one thread keep their order; with no message loop running the post is dropped.
template <typename Write>
void runOnMessageThread (Write&& write)
{
    if (mayWriteStateTreeHere())
    {
        write();
        return;
    }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync (std::forward<Write> (write));
}

// Posts work for an object that may be gone by the time the message thread runs it: the work gets
// the object, and is skipped once the object has been deleted (Owner declares itself weak-
// referenceable). Always posted, never run inside the caller's own call, which may be a tree
// listener's. False when there is no message loop to post to.
template <typename Owner, typename Work>
bool postToMessageThread (Owner& owner, Work&& work)
{
    juce::WeakReference<Owner> self (&owner);

    return juce::MessageManager::callAsync ([self, work = std::forward<Work> (work)]() mutable {
        if (auto* alive = self.get())
            work (*alive);
    });
}

// The forms for a component, which is not weak-referenceable but is watched by its SafePointer:
// the work gets the component, and is skipped once the component has been deleted. Posts always,
// never inside the caller's own call; false when there is no message loop to post to.
template <typename SafeComponent, typename Work>
bool postToComponent (SafeComponent component, Work&& work)
{
    return juce::MessageManager::callAsync ([component, work = std::forward<Work> (work)]() mutable {
        if (auto* alive = component.getComponent())
            work (*alive);
    });
}

// Runs the work for the component at once where the state tree may be written, else posts it.
template <typename SafeComponent, typename Work>
void runForComponent (SafeComponent component, Work&& work)
{
    if (! mayWriteStateTreeHere())
    {
        postToComponent (component, std::forward<Work> (work));
        return;
    }

    if (auto* alive = component.getComponent())
        work (*alive);
}

// Writes the state tree from any thread. Worker threads must not even copy the tree handle: the
// message thread may give the state object a new tree (a preset load) at any moment. So posts carry
// a shared pointer to the state object instead, which the owner clears (on the message thread) when
// it goes, after which late posts do nothing.
class StatePoster
{
public:
    explicit StatePoster (juce::ValueTree& state) : target (std::make_shared<juce::ValueTree*> (&state)) {}

    ~StatePoster()
    {
        JUCE_ASSERT_MESSAGE_THREAD
        *target = nullptr;
    }

    void setProperty (const juce::Identifier& id, const juce::var& value) const
    {
        runOnMessageThread ([target = target, id, value] {
            if (auto* state = *target)
                state->setProperty (id, value, nullptr);
        });
    }

    // Runs an edit of the state's root on the message thread; the edit reads the root as it is
    // then, so it can decide there what a worker could not know when it asked.
    void edit (std::function<void (juce::ValueTree&)> change) const
    {
        runOnMessageThread ([target = target, change = std::move (change)] {
            if (auto* state = *target)
                change (*state);
        });
    }

private:
    std::shared_ptr<juce::ValueTree*> target;

    JUCE_DECLARE_NON_COPYABLE (StatePoster)
};
} // namespace VOK
