#pragma once

#include "core/StateMirror.h"
#include "link/vok_broadcast.h"
#include "link/vok_tcp_ip.h"

namespace VOK
{
// Answers the questions of pairing: the serial and the state port of the device at an address,
// whether the device at DEVICE_IP is the paired one, and which device a sweep's results offer.
class DeviceFinder : private juce::ValueTree::Listener
{
public:
    DeviceFinder (TcpIp* tcpIp, Broadcast* broadcast, juce::ValueTree& state, StateMirror& mirror);
    ~DeviceFinder() override;

private:
    TcpIp* tcpIp;
    Broadcast* broadcast;
    juce::ValueTree& state;
    StateMirror& mirror;
    juce::ValueTree dnameArray;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceFinder)
};
} // namespace VOK
