#pragma once

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

namespace VOK
{
// A copy of the whole state tree for hosts that save from a thread of their own. The tree belongs
// to the message thread, so the message thread keeps this copy current (soon after each change)
// and other threads take a deep copy of it, never of the live tree. The copy is never modified
// once made, only replaced.
class SavedStateCache : private juce::ValueTree::Listener, private juce::AsyncUpdater
{
public:
    explicit SavedStateCache (juce::ValueTree& state);
    ~SavedStateCache() override;

    // Any thread: a deep copy of the latest snapshot.
    juce::ValueTree copy() const;

private:
    void refresh();
    void handleAsyncUpdate() override { refresh(); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { triggerAsyncUpdate(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { triggerAsyncUpdate(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { triggerAsyncUpdate(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { triggerAsyncUpdate(); }
    void valueTreeRedirected (juce::ValueTree&) override { refresh(); }

    juce::ValueTree& state;
    juce::CriticalSection snapshotLock;
    juce::ValueTree snapshot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavedStateCache)
};
} // namespace VOK
