#pragma once

#include "core/StateMirror.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace VOK
{
// Follows the paired device's state stream: binds to DEVICE_PORT, accepts datagrams from DEVICE_IP,
// hands their JSON halves to the message thread and keeps the heartbeat.
class UDPReceiver : private juce::Thread,
                    public juce::ValueTree::Listener
{
public:
    UDPReceiver (juce::AudioProcessorValueTreeState& apvts, StateMirror& mirror);
    ~UDPReceiver() override;

private:
    void run() override {}

    juce::AudioProcessorValueTreeState& apvts;
    StateMirror& mirror;
    juce::Value deviceIpValue, devicePortValue, knobsJsonValue, compJsonValue;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UDPReceiver)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UDPReceiver)
};
} // namespace VOK
