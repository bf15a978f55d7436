#pragma once

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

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

// Sets a root property of the tree from any thread. The post carries its own handle on the tree, so
// it stays valid however long the object that published it lives.
inline void publishProperty (const juce::ValueTree& state, const juce::Identifier& id, const juce::var& value)
{
    runOnMessageThread ([tree = state, id, value]() mutable { tree.setProperty (id, value, nullptr); });
}

inline void appendChildFromAnyThread (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    runOnMessageThread ([tree = parent, child]() mutable { tree.appendChild (child, nullptr); });
}
} // namespace VOK
