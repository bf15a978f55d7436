/*
 * Helpers for the end-to-end link tests. LinkRig builds the link objects on a state tree of their
 * own. Free functions read the simulated device's log and pull lists out of the state tree. Three
 * loopback peers misbehave on purpose: a one-shot datagram sender, a thread that repeats a
 * datagram, and a TCP server that answers every connection with fixed bytes. DatagramFlood and
 * ScriptedHttpPeer each own one thread that checks an atomic stop flag, which their destructor
 * sets before it joins the thread.
 */
#include "e2e/LinkFixture.h"

#include "vok_ids.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvktest
{
LinkRig::LinkRig (int httpPort)
{
    // The name, the HTTP port, an empty address and an empty serial are in the tree before any
    // link object is built on it.
    state.setProperty (VOK::IDs::DEVICE_NAME, "QVK", nullptr);
    state.setProperty (VOK::IDs::HTTP_PORT, httpPort, nullptr);
    state.setProperty (VOK::IDs::DEVICE_IP, juce::String(), nullptr);
    state.setProperty (VOK::IDs::SERIAL, juce::String(), nullptr);

    // Built in dependency order. The broadcast and the HTTP client take the mirror, and the finder
    // takes the client, the broadcast and the mirror, so each exists before whatever holds it.
    mirror = std::make_unique<VOK::StateMirror> (state);
    broadcast = std::make_unique<VOK::Broadcast> (state, *mirror);
    tcpIp = std::make_unique<VOK::TcpIp> (state, *mirror);
    // The finder gets raw pointers to the client and the broadcast, so it must go before them; the
    // destructor resets it first.
    finder = std::make_unique<VOK::DeviceFinder> (tcpIp.get(), broadcast.get(), state, *mirror);
}

LinkRig::~LinkRig()
{
    // A sweep still running is asked to end before anything is destroyed. The objects then go in
    // the reverse of their construction order.
    broadcast->stopRequested = true;
    finder.reset();
    tcpIp.reset();
    broadcast.reset();
    mirror.reset();
}

//==============================================================================
void commandOk (const SimDeviceControl& device, const std::string& line)
{
    const auto reply = device.command (line);
    // rfind searching from position 0 can only match at the start, so the check passes only for a
    // reply that begins with "ok".
    EXPECT_EQ (reply.rfind ("ok", 0), 0u) << line << " -> " << reply;
}

std::vector<DeviceLogRecord> deviceLogRecords (const SimDeviceControl& device, const std::string& event,
                                               const std::string& pathPrefix)
{
    std::vector<DeviceLogRecord> records;

    for (auto& line : device.readLog())
    {
        if (SimDeviceControl::jsonStringField (line, "event") != event)
            continue;

        // Comparing the first pathPrefix.size() characters passes every record when the prefix is
        // empty, including records whose path is empty. A path shorter than a non-empty prefix
        // compares unequal and is skipped.
        auto path = SimDeviceControl::jsonStringField (line, "path");

        if (path.compare (0, pathPrefix.size(), pathPrefix) != 0)
            continue;

        // The monotonic stamp is read before the next line moves the log line into the record.
        const auto mono = SimDeviceControl::jsonNumberField (line, "mono");
        records.push_back ({ std::move (line), std::move (path), mono });
    }

    return records;
}

size_t discoveryRequestsSeen (const SimDeviceControl& device)
{
    size_t count = 0;

    // Only datagrams the device logged on its discovery socket count; datagrams on its other
    // sockets are ignored.
    for (const auto& record : deviceLogRecords (device, "udp-recv"))
        if (SimDeviceControl::jsonStringField (record.line, "socket") == "discovery")
            ++count;

    return count;
}

//==============================================================================
ListedDevices listedDevices (const juce::ValueTree& state)
{
    ListedDevices devices;

    // When the list is missing, getChildWithName gives an invalid tree with no children, so the
    // result is an empty set rather than an error.
    for (const auto& entry : state.getChildWithName (VOK::IDs::DEVICE_IP_LIST))
        devices.insert ({ entry[VOK::IDs::DEVICE_IP].toString(), entry[VOK::IDs::SERIAL].toString() });

    return devices;
}

juce::StringArray serialArray (const juce::ValueTree& state)
{
    juce::StringArray serials;

    // Only direct children of the root are looked at. Each entry's serial comes from its first
    // child, so an entry without children adds an empty string.
    for (const auto& child : state)
        if (child.hasType (VOK::IDs::SERIAL_ARRAY))
            serials.add (child.getChild (0)[VOK::IDs::SERIAL].toString());

    return serials;
}

//==============================================================================
namespace
{
sockaddr_in loopbackAddress (const std::string& dotted, int port)
{
    // Zero-filled first, so the fields that are not set below hold no stray bytes.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    inet_pton (AF_INET, dotted.c_str(), &address.sin_addr);
    return address;
}

// A UDP socket bound to one local address, so datagrams leave with it as their sender.
int udpSocketFrom (const std::string& fromAddress)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick any free port; only the address matters, because it becomes the
    // sender of every datagram sent through this socket.
    const auto from = loopbackAddress (fromAddress, 0);

    // A failure is recorded on the test, but the descriptor is still returned and the caller goes
    // on.
    if (fd < 0 || ::bind (fd, reinterpret_cast<const sockaddr*> (&from), sizeof (from)) != 0)
        ADD_FAILURE() << "no UDP socket on " << fromAddress;

    return fd;
}

bool sendFrom (int fd, int toPort, const std::string& bytes)
{
    const auto to = loopbackAddress ("127.0.0.1", toPort);
    // A send counts only when the whole datagram went out in one call.
    return ::sendto (fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to))
           == static_cast<ssize_t> (bytes.size());
}
} // namespace

void sendDatagram (const std::string& fromAddress, int toPort, const std::string& bytes)
{
    const int fd = udpSocketFrom (fromAddress);
    EXPECT_TRUE (sendFrom (fd, toPort, bytes)) << "from " << fromAddress;
    ::close (fd);
}

DatagramFlood::DatagramFlood (std::string fromAddress, int toPort, std::string bytes, int intervalMs)
{
    // The arguments are captured by value, so the thread does not depend on the constructor's
    // parameters after it returns.
    thread = std::thread ([this, fromAddress, toPort, bytes, intervalMs] {
        const int fd = udpSocketFrom (fromAddress);

        while (! stop)
        {
            // Nobody listens between sweeps; those datagrams are simply lost.
            if (sendFrom (fd, toPort, bytes))
                ++count;

            // The stop flag is checked once per round, so the destructor can wait up to one
            // interval plus one send.
            std::this_thread::sleep_for (std::chrono::milliseconds (intervalMs));
        }

        ::close (fd);
    });
}

DatagramFlood::~DatagramFlood()
{
    stop = true;
    thread.join();
}

ScriptedHttpPeer::ScriptedHttpPeer (std::string answerToGive) : answer (std::move (answerToGive))
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 followed by getsockname lets the system pick a free port and then reads back which
    // one it chose, for port().
    auto address = loopbackAddress ("127.0.0.1", 0);
    socklen_t length = sizeof (address);

    if (listener < 0 || ::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 16) != 0
        || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ADD_FAILURE() << "scripted peer cannot listen";
        // On failure no thread is started; the destructor checks joinable and the descriptor
        // before it cleans up.
        return;
    }

    listeningPort = ntohs (address.sin_port);

    thread = std::thread ([this] {
        while (! stop)
        {
            pollfd entry { listener, POLLIN, 0 };

            // Waits at most 50 ms for a connection, so the stop flag is seen about that often; a
            // timeout or an error just goes round again.
            if (::poll (&entry, 1, 50) <= 0)
                continue;

            // Connections are served one at a time on this thread; a second client waits in the
            // listen queue.
            const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

            if (connection >= 0)
            {
                serve (connection);
                ::close (connection);
            }
        }
    });
}

ScriptedHttpPeer::~ScriptedHttpPeer()
{
    stop = true;

    if (thread.joinable())
        thread.join();

    if (listener >= 0)
        ::close (listener);
}

void ScriptedHttpPeer::serve (int connection) const
{
    // Two-second send and receive limits stop a stalled client from holding this thread, and with
    // it the destructor's join, for long.
    const timeval limit { 2, 0 };
    ::setsockopt (connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    ::setsockopt (connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));

    std::string request;
    char buffer[4096];

    // Reads only up to the blank line that ends the request headers; any request body is ignored.
    while (request.find ("\r\n\r\n") == std::string::npos)
    {
        const auto count = ::recv (connection, buffer, sizeof (buffer), 0);

        // The client closed the connection or the receive limit ran out: no answer is sent.
        if (count <= 0)
            return;

        request.append (buffer, static_cast<size_t> (count));
    }

    // The client may hang up before it has everything (that is what a size cap does): stop there.
    for (size_t sent = 0; sent < answer.size();)
    {
        // With MSG_NOSIGNAL, writing to a peer that has gone away returns an error instead of
        // raising SIGPIPE, which would end the whole test process.
        const auto count = ::send (connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);

        if (count <= 0)
            return;

        sent += static_cast<size_t> (count);
    }
}
} // namespace qvktest
