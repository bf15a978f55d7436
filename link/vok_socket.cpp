/*
 * A small POSIX socket layer in which every blocking step waits through pollFor. pollFor polls in
 * slices of at most stopCheckIntervalMs, asks the caller's stop condition before each slice and
 * measures time against a deadline on the monotonic clock. httpGet resolves the host, connects
 * without blocking, writes the request with sendAll and reads until the peer closes, a time-out
 * passes or a byte cap is reached. probeTcp only connects and closes. UdpSocket never blocks on a
 * read, so callers wait with waitReadable before receive.
 */
#include "vok_socket.h"

#include "vok_text_from_bytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <limits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VOK::Net
{
namespace
{
// Closes the descriptor when it leaves scope, so every early return of httpGet and probeTcp
// releases the connection; a negative value, as connectWithin gives on failure, is held but never
// closed.
class ScopedFd
{
public:
    explicit ScopedFd (int descriptor) noexcept : fd (descriptor) {}
    ~ScopedFd()
    {
        if (fd >= 0)
            ::close (fd);
    }

    int get() const noexcept { return fd; }

private:
    int fd;

    JUCE_DECLARE_NON_COPYABLE (ScopedFd)
};

// A negative time-out counts as zero: the deadline is now, and a wait on it polls once without
// blocking.
juce::int64 deadlineIn (int timeoutMs)
{
    return monotonicMs() + juce::jmax (0, timeoutMs);
}

// Never negative: poll would take a negative time-out as "wait for ever".
int remainingMs (juce::int64 deadline)
{
    return static_cast<int> (juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), deadline - monotonicMs()));
}

bool stopAsked (const ShouldStop& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}

// poll in slices of at most stopCheckIntervalMs, asking shouldStop before each, and resuming after
// signals with the same deadline: 1 ready, 0 time-out or stopped, -1 error.
int pollFor (int fd, short events, int timeoutMs, const ShouldStop& shouldStop)
{
    const auto deadline = deadlineIn (timeoutMs);

    for (;;)
    {
        if (stopAsked (shouldStop))
            return 0;

        pollfd entry { fd, events, 0 };
        // Each slice is the shorter of the stop-check interval and the time left: with a 250 ms
        // time-out and no event, the slices are 100, 100 and 50 ms.
        const auto result = ::poll (&entry, 1, juce::jmin (stopCheckIntervalMs, remainingMs (deadline)));

        // A signal restarts the slice against the same deadline, so interruptions never lengthen
        // the whole wait.
        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0)
            return result;

        if (result > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0 ? 1 : 0;

        if (remainingMs (deadline) == 0)
            return 0;
    }
}

bool resolveIPv4 (const juce::String& host, sockaddr_in& address)
{
    address = {};
    address.sin_family = AF_INET;

    // Dotted text is taken as it is, with no name lookup; only other text goes to getaddrinfo,
    // whose first IPv4 result is used.
    if (::inet_pton (AF_INET, host.toRawUTF8(), &address.sin_addr) == 1)
        return true;

    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;

    if (::getaddrinfo (host.toRawUTF8(), nullptr, &hints, &results) != 0 || results == nullptr)
        return false;

    address.sin_addr = reinterpret_cast<const sockaddr_in*> (results->ai_addr)->sin_addr;
    ::freeaddrinfo (results);
    return true;
}

// A non-blocking TCP connection to the address; -1 when it does not complete in time or the caller
// stops first.
int connectWithin (sockaddr_in address, int port, int timeoutMs, const ShouldStop& shouldStop)
{
    address.sin_port = htons (static_cast<juce::uint16> (port));

    // The descriptor stays non-blocking for its whole life: sendAll and the read loop of httpGet
    // rely on EAGAIN and poll instead of blocking calls.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return -1;

    bool connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

    // A non-blocking connect normally reports EINPROGRESS. Writability then only says the attempt
    // ended, and SO_ERROR tells whether it succeeded; any other error, a time-out or a stop leaves
    // connected false.
    if (! connected && errno == EINPROGRESS && pollFor (fd, POLLOUT, timeoutMs, shouldStop) > 0)
    {
        int error = 0;
        socklen_t length = sizeof (error);
        connected = ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }

    if (! connected)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

// Writes the whole block, resuming after partial sends, and waits for buffer room until the
// deadline; a send that returns 0 or fails otherwise gives false.
bool sendAll (int fd, const juce::MemoryBlock& data, int timeoutMs, const ShouldStop& shouldStop)
{
    const auto deadline = deadlineIn (timeoutMs);
    size_t sent = 0;

    while (sent < data.getSize())
    {
        const auto result =
            ::send (fd, static_cast<const char*> (data.getData()) + sent, data.getSize() - sent, MSG_NOSIGNAL);

        if (result > 0)
        {
            sent += static_cast<size_t> (result);
            continue;
        }

        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)
            && pollFor (fd, POLLOUT, remainingMs (deadline), shouldStop) > 0)
            continue;

        return false;
    }

    return true;
}

bool containsEndOfHeaders (const juce::MemoryOutputStream& received)
{
    const auto* data = static_cast<const char*> (received.getData());
    const auto size = received.getDataSize();

    for (size_t i = 3; i < size; ++i)
        if (data[i - 3] == '\r' && data[i - 2] == '\n' && data[i - 1] == '\r' && data[i] == '\n')
            return true;

    return false;
}
} // namespace

juce::int64 monotonicMs() noexcept
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

juce::uint32 parseDottedAddress (const juce::String& dotted)
{
    return ::inet_addr (dotted.toRawUTF8());
}

juce::String formatDottedAddress (juce::uint32 addressInNetworkOrder)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (&addressInNetworkOrder);
    return juce::String (bytes[0]) + "." + juce::String (bytes[1]) + "." + juce::String (bytes[2]) + "."
           + juce::String (bytes[3]);
}

bool probeTcp (const juce::String& dottedAddress, int port, int timeoutMs, const ShouldStop& shouldStop)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = parseDottedAddress (dottedAddress);

    const ScopedFd fd (connectWithin (address, port, timeoutMs, shouldStop));
    return fd.get() >= 0;
}

GetAnswer httpGet (const juce::String& host, int port, const juce::String& path, const juce::String& hostHeader,
                   const GetLimits& limits, const ShouldStop& shouldStop)
{
    GetAnswer answer;
    sockaddr_in address {};

    // A stop, or a host that cannot be resolved, returns the default outcome, noConnection, with
    // no text.
    if (stopAsked (shouldStop) || ! resolveIPv4 (host, address))
        return answer;

    const ScopedFd fd (connectWithin (address, port, limits.connectTimeoutMs, shouldStop));

    if (fd.get() < 0)
        return answer;

    const auto request = "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader + "\r\nConnection: close\r\n\r\n";
    const juce::MemoryBlock requestBytes (request.toRawUTF8(), request.getNumBytesAsUTF8());

    if (! sendAll (fd.get(), requestBytes, limits.connectTimeoutMs, shouldStop))
    {
        answer.outcome = GetAnswer::Outcome::sendFailed;
        return answer;
    }

    // Set before reading, so a peer that accepts and then says nothing still gives answered, with
    // empty text.
    answer.outcome = GetAnswer::Outcome::answered;
    juce::MemoryOutputStream received;
    const auto totalDeadline = deadlineIn (limits.totalTimeoutMs);
    char chunk[4096];

    // The idle deadline restarts after every chunk, but the total deadline never does: with the
    // default limits, a peer that trickles a byte a second is cut off 5 s after the request went
    // out.
    auto idleDeadline = deadlineIn (limits.idleTimeoutMs);

    while (received.getDataSize() < static_cast<size_t> (limits.maxAnswerBytes))
    {
        const auto wait = juce::jmin (remainingMs (idleDeadline), remainingMs (totalDeadline));

        // A time-out, a stop or an error ends the answer with what has arrived.
        if (wait <= 0 || pollFor (fd.get(), POLLIN, wait, shouldStop) <= 0)
            break;

        // Each read is capped by the room left, so received never grows past maxAnswerBytes and
        // the loop ends exactly at the cap.
        const auto room =
            juce::jmin (sizeof (chunk), static_cast<size_t> (limits.maxAnswerBytes) - received.getDataSize());
        const auto count = ::recv (fd.get(), chunk, room, 0);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            break;

        received.write (chunk, static_cast<size_t> (count));
        idleDeadline = deadlineIn (limits.idleTimeoutMs);

        // The whole received text is searched again after each chunk, so an empty line split
        // across two chunks is still found.
        if (limits.stopAfterHeaders && containsEndOfHeaders (received))
            break;
    }

    // textFromBytes decodes malformed or cut-off UTF-8, as a byte cap may leave, with replacement
    // characters.
    answer.text = textFromBytes (received.getData(), received.getDataSize());
    return answer;
}

// There is no SOCK_NONBLOCK here; receive asks for a non-blocking read on each call instead. A
// failed socket call leaves fd negative, which isValid reports and the destructor skips.
UdpSocket::UdpSocket() : fd (::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

UdpSocket::~UdpSocket()
{
    if (fd >= 0)
        ::close (fd);
}

bool UdpSocket::setOption (int level, int option, int value)
{
    return ::setsockopt (fd, level, option, &value, sizeof (value)) == 0;
}

bool UdpSocket::bindAny (int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    address.sin_port = htons (static_cast<juce::uint16> (port));
    return ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
}

bool UdpSocket::sendTo (juce::uint32 addressInNetworkOrder, int port, const void* data, size_t size)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = addressInNetworkOrder;
    address.sin_port = htons (static_cast<juce::uint16> (port));
    return ::sendto (fd, data, size, 0, reinterpret_cast<const sockaddr*> (&address), sizeof (address))
           == static_cast<ssize_t> (size);
}

int UdpSocket::waitReadable (int timeoutMs, const ShouldStop& shouldStop)
{
    return pollFor (fd, POLLIN, timeoutMs, shouldStop);
}

int UdpSocket::receive (void* buffer, size_t capacity, juce::uint32& senderInNetworkOrder)
{
    sockaddr_in sender {};
    socklen_t length = sizeof (sender);

    for (;;)
    {
        const auto count =
            ::recvfrom (fd, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&sender), &length);

        if (count < 0 && errno == EINTR)
            continue;

        senderInNetworkOrder = sender.sin_addr.s_addr;
        return static_cast<int> (count);
    }
}
} // namespace VOK::Net
