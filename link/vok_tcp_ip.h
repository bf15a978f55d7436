#pragma once

#include "core/StateMirror.h"

#include <juce_data_structures/juce_data_structures.h>

namespace VOK
{
// The TCP side of the device link: plain GET requests to the device's HTTP port, the reachability
// probe, and SLAVE_CONNECTED_IP kept equal to the device address.
class TcpIp : private juce::ValueTree::Listener
{
public:
    TcpIp (juce::ValueTree& state, StateMirror& mirror);
    ~TcpIp() override;

    // Names the address the TCP side talks to; callable from any thread.
    void setIP (const juce::String& address);

    const int port;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    juce::ValueTree& state;
    StateMirror& mirror;
    juce::Value deviceIpValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TcpIp)
};
} // namespace VOK
