#include "vok_udp_receiver.h"

#include "StatePoster.h"
#include "vok_ids.h"
#include "vok_socket.h"

namespace VOK
{
namespace
{
const juce::String receivingData { "Receiving data" };
const juce::String heartbeatTimeout { "Heartbeat timeout" };
const juce::String bindFailedReason { "Invalid IP or Port / bind failed" };

juce::String portHeldElsewhere (int port)
{
    return "Port " + juce::String (port) + " is in use by another program";
}
} // namespace

UDPReceiver::UDPReceiver (juce::ValueTree& stateToUse) : state (stateToUse)
{
    // Made here, on the message thread, so the port's thread only ever copies it.
    masterReference.getSharedPointer (this);
    bindValues();
    state.setProperty (IDs::MANUAL_OVERRIDE, false, nullptr);
    state.addListener (this);
}

UDPReceiver::~UDPReceiver()
{
    state.removeListener (this);
    subscription.reset();
    masterReference.clear();
}

void UDPReceiver::bindValues()
{
    knobsJsonValue.referTo (state.getPropertyAsValue (IDs::UDP_JSON_DATA_KNOBS, nullptr));
    compJsonValue.referTo (state.getPropertyAsValue (IDs::UDP_JSON_DATA_COMP, nullptr));
}

namespace
{
// Senders are compared with DEVICE_IP as text, so only a plain dotted text names one.
juce::int64 senderNamedBy (const juce::String& deviceIp, juce::int64 noSender)
{
    const auto parsed = Net::parseDottedAddress (deviceIp);
    return Net::formatDottedAddress (parsed) == deviceIp ? static_cast<juce::int64> (parsed) : noSender;
}
} // namespace

void UDPReceiver::valueTreeRedirected (juce::ValueTree&)
{
    bindValues();
    acceptedSender = senderNamedBy (state[IDs::DEVICE_IP].toString(), noSender);
}

void UDPReceiver::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == IDs::DEVICE_PORT || property == IDs::DEVICE_IP)
        followAddressAndPort();
}

void UDPReceiver::followAddressAndPort()
{
    const int port = static_cast<int> (state.getProperty (IDs::DEVICE_PORT, 0));
    const auto address = state[IDs::DEVICE_IP].toString();

    // A new address takes effect at once: datagrams from the old one are dropped from now on.
    acceptedSender = senderNamedBy (address, noSender);

    if (port <= 0 || address.isEmpty())
    {
        // A port of -1 only says that asking the device for its port failed, which is what a
        // device that went away looks like. Keep listening where the stream was: the heartbeat
        // then reports the loss, where stopping would hide it.
        const bool portQueryFailed = port < 0 && address.isNotEmpty();

        if (! portQueryFailed)
            subscription.reset();

        return;
    }

    if (subscription != nullptr && subscription->port() == port)
        return;

    // Leave the old port before joining the new one: the old port's thread then calls this
    // receiver no more, and the heartbeat counts from the move.
    subscription.reset();
    lastPacketMs = Net::monotonicMs();
    subscription = std::make_unique<StreamSubscription> (port, static_cast<StreamSubscriber&> (*this));
}

bool UDPReceiver::acceptsSender (juce::uint32 senderInNetworkOrder) const
{
    return acceptedSender.load() == static_cast<juce::int64> (senderInNetworkOrder);
}

void UDPReceiver::datagramAccepted (const std::optional<DeviceAnswers::StateFrame>& frame,
                                    juce::uint32 senderInNetworkOrder, juce::int64 nowMs)
{
    // A datagram without a frame still shows that the device is alive.
    if (frame)
        processIncomingData (*frame, senderInNetworkOrder);

    lastPacketMs = nowMs;
    setConnectionStatus (true, receivingData);
}

void UDPReceiver::portBound (juce::int64 nowMs)
{
    lastPacketMs = nowMs;
}

void UDPReceiver::bindFailed (BindFailure why, int port)
{
    // A port that another program holds is the user's to sort out: say so even while the link is
    // down already, rather than go quietly deaf. The port's thread keeps trying meanwhile.
    if (why == BindFailure::heldElsewhere)
        setConnectionStatus (false, portHeldElsewhere (port), Publish::whenTheReasonChanges);
    else
        setConnectionStatus (false, bindFailedReason);
}

void UDPReceiver::heartbeatCheck (juce::int64 nowMs)
{
    // The port's thread reads the time before it calls its subscribers, so a receiver that has
    // just joined a port another instance holds may be given a time older than its own start:
    // the age is then negative, which is no loss.
    if (nowMs - lastPacketMs.load() > heartbeatTimeoutMs && connected.load())
        setConnectionStatus (false, heartbeatTimeout);
}

void UDPReceiver::setConnectionStatus (bool isConnected, const juce::String& reason, Publish when)
{
    const bool linkChanged = connected.exchange (isConnected) != isConnected;
    const bool newReason = when == Publish::whenTheReasonChanges && reason != lastPublishedReason;

    if (! linkChanged && ! newReason)
        return;

    lastPublishedReason = reason;

    // The reason goes first: whoever reacts to UDP_CONNECTED finds the reason of the same change.
    postToMessageThread (*this, [isConnected, reason] (UDPReceiver& receiver) {
        receiver.state.setProperty (IDs::UDP_CONNECTION_REASON, reason, nullptr);
        receiver.state.setProperty (IDs::UDP_CONNECTED, isConnected, nullptr);
    });
}

void UDPReceiver::processIncomingData (const DeviceAnswers::StateFrame& frame, juce::uint32 senderInNetworkOrder)
{
    // The frame it replaces, if the message thread has not taken that yet, is freed outside the lock.
    std::optional<PendingFrame> replaced (PendingFrame { frame, senderInNetworkOrder });

    {
        const juce::SpinLock::ScopedLockType lock (pendingLock);
        std::swap (pendingFrame, replaced);
    }

    if (deliveryPosted.exchange (true))
        return;

    const bool posted = postToMessageThread (*this, [] (UDPReceiver& receiver) { receiver.deliverLatestFrame(); });

    // With no message loop there is nothing to deliver to; a later one gets the next frame.
    if (! posted)
        deliveryPosted = false;
}

void UDPReceiver::deliverLatestFrame()
{
    // Cleared before the slot is emptied, so a frame that arrives from now on posts a delivery of
    // its own.
    deliveryPosted = false;
    std::optional<PendingFrame> latest;

    {
        const juce::SpinLock::ScopedLockType lock (pendingLock);
        std::swap (pendingFrame, latest);
    }

    // A datagram read just before the device address changed belongs to the old device.
    if (! latest || Net::formatDottedAddress (latest->sender) != state[IDs::DEVICE_IP].toString())
        return;

    knobsJsonValue = latest->frame.knobs;
    compJsonValue = latest->frame.comp;
}
} // namespace VOK
