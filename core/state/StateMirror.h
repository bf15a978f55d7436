#pragma once

#include "vok_ids.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

namespace VOK
{
// Thread-safe copies of the few root properties of the state tree that code off the message thread
// needs (pool jobs, the receiver thread, a host's audio thread). Only the message thread writes the
// tree, so only it refreshes the copies; every other thread reads whole values from here and never
// touches the juce::ValueTree itself.
//
// The mirror listens to the tree, but JUCE calls tree listeners last-registered first, so its own
// listener may hear a change after others have reacted to it. A listener that starts work on another
// thread therefore registers through addListenerAfterCopies: it then hears each change only once the
// copies hold it, and keeps its own place among the tree's listeners.
class StateMirror : private juce::ValueTree::Listener
{
public:
    explicit StateMirror (juce::ValueTree& stateToMirror);
    ~StateMirror() override;

    // Message thread only: copies the current values of the tree's root.
    void sync();

    // Registers (and removes) a listener of the tree that hears every change after the copies.
    void addListenerAfterCopies (juce::ValueTree::Listener& listener);
    void removeListenerAfterCopies (juce::ValueTree::Listener& listener);

    juce::String deviceIp() const;
    juce::String serial() const;
    juce::String slaveConnectedIp() const;
    juce::String deviceName() const;
    int devicePort() const;
    int httpPort() const;
    bool pluginInit() const;

private:
    class Relay;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { sync(); }
    void valueTreeRedirected (juce::ValueTree&) override { sync(); }

    juce::String readText (const juce::Identifier& id, const juce::String& copy) const;

    juce::ValueTree& state;

    mutable juce::SpinLock textLock;
    juce::String deviceIpCopy, serialCopy, slaveConnectedIpCopy, deviceNameCopy;

    std::atomic<int> devicePortCopy { 0 };
    std::atomic<int> httpPortCopy { defaultHttpPort };
    std::atomic<bool> pluginInitCopy { false };

    std::vector<std::unique_ptr<Relay>> relays;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateMirror)
};
} // namespace VOK
