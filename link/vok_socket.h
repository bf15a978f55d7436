#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The one small socket layer of the device link. Every step has a deadline, readiness is waited for
// with poll (any descriptor number works), descriptors are close-on-exec, and nothing here touches
// the state tree, so it may run on any thread.
namespace VOK::Net
{
// Every wait of this layer takes one of these and asks it at least every stopCheckIntervalMs: a
// caller that is shutting down (a plug-in being deleted, a job told to exit) is never held for a
// whole time-out, whatever the peer does. A stopped wait counts as no answer. An empty condition
// never stops.
using ShouldStop = std::function<bool()>;
constexpr int stopCheckIntervalMs = 100;

// Milliseconds of the system's monotonic clock, in 64 bits: unlike a 32-bit millisecond counter,
// which wraps 49.7 days after boot, it never wraps while the machine runs. Every deadline and every
// age of the device link is counted in it.
juce::int64 monotonicMs() noexcept;

// An IPv4 address in network byte order from dotted text the way inet_addr reads it: text that does
// not parse, the empty text included, gives 255.255.255.255.
juce::uint32 parseDottedAddress (const juce::String& dotted);

// Four decimal numbers without leading zeros, first byte in network order first.
juce::String formatDottedAddress (juce::uint32 addressInNetworkOrder);

// Whether a TCP connection to the address and port completes within the time-out. Sends nothing.
bool probeTcp (const juce::String& dottedAddress, int port, int timeoutMs, const ShouldStop& shouldStop);

struct GetLimits
{
    int connectTimeoutMs = 2000;
    int idleTimeoutMs = 2000;  // the longest silence while reading
    int totalTimeoutMs = 5000; // the longest the whole answer may take after connecting
    int maxAnswerBytes = 64 * 1024;
    bool stopAfterHeaders = false; // keep only the status line and headers
};

struct GetAnswer
{
    enum class Outcome
    {
        answered,     // connected, sent, and read until the peer closed or a limit was reached
        noConnection, // no connection within the connect time-out
        sendFailed    // connected, but the request could not be written
    };

    Outcome outcome = Outcome::noConnection;
    juce::String text;
};

// One plain GET over its own connection: the request line "GET <path> HTTP/1.1", a Host header and
// "Connection: close". The host is a dotted address or a name. What arrived before a limit was
// reached is kept.
GetAnswer httpGet (const juce::String& host, int port, const juce::String& path, const juce::String& hostHeader,
                   const GetLimits& limits, const ShouldStop& shouldStop);

// An IPv4 UDP socket, closed on destruction.
class UdpSocket
{
public:
    UdpSocket();
    ~UdpSocket();

    bool isValid() const noexcept { return fd >= 0; }
    bool setOption (int level, int option, int value);
    bool bindAny (int port);
    bool sendTo (juce::uint32 addressInNetworkOrder, int port, const void* data, size_t size);

    // Waits up to timeoutMs for a datagram: 1 readable, 0 time-out or stopped, -1 error.
    int waitReadable (int timeoutMs, const ShouldStop& shouldStop);

    // Reads one datagram; returns the bytes read (-1 on error) and the sender in network order.
    int receive (void* buffer, size_t capacity, juce::uint32& senderInNetworkOrder);

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (UdpSocket)
};
} // namespace VOK::Net
