#pragma once

#include "core/StateMirror.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace VOK
{
// The discovery sweep: finds devices on the local IPv4 network by broadcast and keeps what it found
// for the device search.
class Broadcast : private juce::ValueTree::Listener
{
public:
    Broadcast (juce::ValueTree& state, StateMirror& mirror);
    ~Broadcast() override;

    // Set once at shut-down; a blocked sweep returns when it sees it. Never cleared again.
    std::atomic<bool> stopRequested { false };

private:
    void valueTreeRedirected (juce::ValueTree&) override {}

    juce::ValueTree& state;
    StateMirror& mirror;
    const juce::String deviceName;
    juce::ValueTree deviceIpList;
    juce::ThreadPool jobPool { 1 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (Broadcast)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Broadcast)
};
} // namespace VOK
