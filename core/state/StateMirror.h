#pragma once

#include "vok_ids.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>

namespace VOK
{
// Thread-safe copies of the few root properties of the state tree that code off the message thread
// needs (pool jobs, the receiver thread, a host's audio thread). Only the message thread writes the
// tree, so only it refreshes the copies; every other thread reads whole values from here and never
// touches the juce::ValueTree itself.
//
// The mirror listens to the tree, but listener order is not something to rely on: a listener that
// reacts to a change and then starts work on another thread calls sync() first, so that the work
// sees the value the message thread has just written.
class StateMirror : private juce::ValueTree::Listener
{
public:
    explicit StateMirror (juce::ValueTree& stateToMirror);
    ~StateMirror() override;

    // Message thread only: copies the current values of the tree's root.
    void sync();

    juce::String deviceIp() const;
    juce::String serial() const;
    juce::String slaveConnectedIp() const;
    juce::String deviceName() const;
    int devicePort() const;
    int httpPort() const;
    bool pluginInit() const;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { sync(); }
    void valueTreeRedirected (juce::ValueTree&) override { sync(); }

    juce::String readText (const juce::Identifier& id, const juce::String& copy) const;

    juce::ValueTree& state;

    mutable juce::SpinLock textLock;
    juce::String deviceIpCopy, serialCopy, slaveConnectedIpCopy, deviceNameCopy;

    std::atomic<int> devicePortCopy { 0 };
    std::atomic<int> httpPortCopy { defaultHttpPort };
    std::atomic<bool> pluginInitCopy { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateMirror)
};
} // namespace VOK
