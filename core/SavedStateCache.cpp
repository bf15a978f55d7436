/*
 * Keeps a deep copy of the state tree, rebuilt on the message thread after changes, for threads
 * that must not read the live tree.
 */
#include "SavedStateCache.h"

namespace VOK
{
SavedStateCache::SavedStateCache (juce::ValueTree& stateToCopy) : state (stateToCopy)
{
    refresh();
    state.addListener (this);
}

SavedStateCache::~SavedStateCache()
{
    state.removeListener (this);
    cancelPendingUpdate();
}

void SavedStateCache::refresh()
{
    // The copy is made before locking, so readers wait only for the swap.
    auto fresh = state.createCopy();
    const juce::ScopedLock lock (snapshotLock);
    snapshot = std::move (fresh);
}

juce::ValueTree SavedStateCache::copy() const
{
    juce::ValueTree latest;

    {
        const juce::ScopedLock lock (snapshotLock);
        latest = snapshot;
    }

    return latest.createCopy();
}
} // namespace VOK
