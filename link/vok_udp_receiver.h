#pragma once

#include "vok_stream_port.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <optional>

namespace VOK
{
// Follows the paired device's state stream: listens on DEVICE_PORT, accepts datagrams from
// DEVICE_IP only, hands their two JSON halves to the message thread and keeps the heartbeat. It
// starts, moves and stops its subscription to the port as DEVICE_IP and DEVICE_PORT change; the
// port's socket and thread are shared with any other instance in the process on the same port.
class UDPReceiver : private StreamSubscriber, public juce::ValueTree::Listener
{
public:
    // The state is the parameter state's own tree object, so a preset load redirects this listener.
    explicit UDPReceiver (juce::ValueTree& state);
    ~UDPReceiver() override;

    static constexpr juce::int64 heartbeatTimeoutMs = 3000;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

private:
    // On the port's thread.
    bool acceptsSender (juce::uint32 senderInNetworkOrder) const override;
    void datagramAccepted (const std::optional<DeviceAnswers::StateFrame>& frame, juce::uint32 senderInNetworkOrder,
                           juce::int64 nowMs) override;
    void portBound (juce::int64 nowMs) override;
    void bindFailed (BindFailure why, int port) override;
    void heartbeatCheck (juce::int64 nowMs) override;

    enum class Publish
    {
        whenTheLinkChanges,
        whenTheReasonChanges // also when the link stays down: a reason the user must be told
    };
    void setConnectionStatus (bool isConnected, const juce::String& reason, Publish when = Publish::whenTheLinkChanges);
    void processIncomingData (const DeviceAnswers::StateFrame& frame, juce::uint32 senderInNetworkOrder);

    // On the message thread.
    void deliverLatestFrame();
    void followAddressAndPort();
    void bindValues();

    juce::ValueTree& state;
    juce::Value knobsJsonValue, compJsonValue;

    std::unique_ptr<StreamSubscription> subscription;

    // DEVICE_IP as a sender address in network order; noSender when the text is not a plain dotted
    // address, which no sender's address is ever written as.
    static constexpr juce::int64 noSender = -1;
    std::atomic<juce::int64> acceptedSender { noSender };

    std::atomic<bool> connected { false };
    std::atomic<juce::int64> lastPacketMs { 0 };
    juce::String lastPublishedReason; // port thread only

    // The newest frame waiting for the message thread. A busy message thread gets only the latest
    // state, never a queue of stale ones: one slot, and at most one delivery posted at a time.
    struct PendingFrame
    {
        DeviceAnswers::StateFrame frame;
        juce::uint32 sender;
    };
    juce::SpinLock pendingLock;
    std::optional<PendingFrame> pendingFrame;
    std::atomic<bool> deliveryPosted { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (UDPReceiver)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UDPReceiver)
};
} // namespace VOK
