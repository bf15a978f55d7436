#pragma once

#include "core/StateMirror.h"
#include "link/vok_publish.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>

namespace VOK
{
// The discovery sweep: sends the discovery datagram to the broadcast address of every usable IPv4
// interface, collects the answers that name the device, keeps the found devices for the device
// search and reports progress and results in the state tree.
class Broadcast : private juce::ValueTree::Listener
{
public:
    Broadcast (juce::ValueTree& state, StateMirror& mirror);
    ~Broadcast() override;

    // Runs one sweep on the calling worker thread and returns when every job has finished or a stop
    // is requested: 1, or -1 when no interface qualifies. The outcome is in the found data.
    int broadcastToAllInterfaces();

    // Sets a root property from any thread (at once on the message thread, else posted in order).
    void publishPropertyAsync (const juce::Identifier& id, const juce::var& value);

    // Rebuilds DEVICE_IP_LIST from the found data, on the message thread.
    void publishListSnapshotAsync();

    // One consistent copy of what the sweeps found, taken under the lock.
    struct Found
    {
        int count = 0;
        juce::StringArray ips, serials;
        juce::String lastFoundIp;
    };
    Found snapshot() const;

    // Set once at shut-down, never cleared: a blocked sweep returns at once, running discovery jobs
    // end at their next stop check and no new sweep starts.
    std::atomic<bool> stopRequested { false };

    class BroadcastJob;

private:
    void valueTreeRedirected (juce::ValueTree&) override;

    void acceptAnswer (const juce::String& ip, const juce::String& serial);

    juce::ValueTree& state;
    StateMirror& mirror;
    const juce::String deviceName;

    juce::CriticalSection foundLock;
    int foundCount = 0;
    juce::StringArray foundIps, foundSerials;
    juce::String lastFoundIp;

    juce::ValueTree deviceIpList;
    StatePoster poster;
    juce::ThreadPool jobPool { 1 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (Broadcast)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Broadcast)
};
} // namespace VOK
