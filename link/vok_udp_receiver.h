#pragma once

#include "core/StateMirror.h"
#include "link/vok_socket.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace VOK
{
// Follows the paired device's state stream: binds to DEVICE_PORT, accepts datagrams from DEVICE_IP
// only, hands their two JSON halves to the message thread and keeps the heartbeat. Its thread
// starts, restarts and stops itself as DEVICE_IP and DEVICE_PORT change.
class UDPReceiver : private juce::Thread,
                    public juce::ValueTree::Listener
{
public:
    UDPReceiver (juce::AudioProcessorValueTreeState& apvts, StateMirror& mirror);
    ~UDPReceiver() override;

    static constexpr juce::uint32 heartbeatTimeoutMs = 3000;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

private:
    void run() override;

    bool openAndBindSocket();
    void setConnectionStatus (bool isConnected, const juce::String& reason);
    void processIncomingData (const juce::String& knobsText, const juce::String& compText);
    void acceptDatagram (const char* data, int size);
    void stopReceiving();
    void bindValues();

    juce::AudioProcessorValueTreeState& apvts;
    StateMirror& mirror;
    juce::Value deviceIpValue, devicePortValue, knobsJsonValue, compJsonValue;

    // Only the receiver thread touches the socket; the message thread stops the thread by signal,
    // which the thread sees within one 100 ms wait.
    std::unique_ptr<Net::UdpSocket> socket;
    juce::HeapBlock<char> receiveBuffer;
    juce::String lastSenderIp;

    std::atomic<bool> connected { false };
    std::atomic<int> boundPort { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (UDPReceiver)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UDPReceiver)
};
} // namespace VOK
