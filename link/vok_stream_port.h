#pragma once

#include "vok_device_answers.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace VOK
{
// The longest state datagram a port reads whole: 64 KiB, less the zero byte that ends its text.
constexpr size_t largestStateDatagram = 64 * 1024 - 1;

// Why a state port could not be bound.
enum class BindFailure
{
    invalidPort,  // no such port, or no socket to bind
    heldElsewhere // another program has bound the port
};

// What a shared state-port socket tells each receiver that listens on its port. Every call comes
// from the port's thread, one at a time, and none comes once the subscription has ended.
class StreamSubscriber
{
public:
    virtual ~StreamSubscriber() = default;

    // Cheap and lock-free: asked for every datagram.
    virtual bool acceptsSender (juce::uint32 senderInNetworkOrder) const = 0;

    // A datagram from an accepted sender: the frame, when it had one that is safe to parse.
    virtual void datagramAccepted (const std::optional<DeviceAnswers::StateFrame>& frame,
                                   juce::uint32 senderInNetworkOrder, juce::int64 nowMs) = 0;

    virtual void portBound (juce::int64 nowMs) = 0;
    virtual void bindFailed (BindFailure why, int port) = 0;

    // Called at the end of every pass of the port's thread, at least every 100 ms. Times are
    // milliseconds of the monotonic clock (Net::monotonicMs).
    virtual void heartbeatCheck (juce::int64 nowMs) = 0;
};

// One receiver's place on a state port. Several instances of the plug-in in one process pair with
// the same device and so with the same port, but the system hands each datagram to only one of the
// sockets bound to a port; so the process binds each port once, one thread reads it, and every
// subscriber sees every datagram. Made and ended on the message thread; ending it waits until the
// port's thread is out of the subscriber's calls (and, for the port's last subscriber, until the
// thread has stopped, which its 100 ms waits keep short).
class StreamSubscription
{
public:
    StreamSubscription (int port, StreamSubscriber& subscriber);
    ~StreamSubscription();

    int port() const noexcept { return subscribedPort; }

private:
    const int subscribedPort;
    StreamSubscriber& subscriber;

    JUCE_DECLARE_NON_COPYABLE (StreamSubscription)
};
} // namespace VOK
