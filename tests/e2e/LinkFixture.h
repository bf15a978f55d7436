#pragma once

#include "StateMirror.h"
#include "vok_broadcast.h"
#include "vok_device_finder.h"
#include "vok_tcp_ip.h"
#include "net/SimDeviceControl.h"
#include "support/MonotonicClock.h"
#include "support/NetworkTests.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvktest
{
// The link objects on a state tree of their own, the way the processor builds them, without the
// processor's schedule: tests drive them directly.
struct LinkRig
{
    explicit LinkRig (int httpPort = SimDeviceControl::deviceCount() > 0 ? SimDeviceControl (0).httpPort() : 80);
    ~LinkRig();

    juce::ValueTree state { "QVK" };
    std::unique_ptr<VOK::StateMirror> mirror;
    std::unique_ptr<VOK::Broadcast> broadcast;
    std::unique_ptr<VOK::TcpIp> tcpIp;
    std::unique_ptr<VOK::DeviceFinder> finder;
};

// Runs a blocking call on another thread while this (the message) thread keeps pumping, so the
// call's posted state writes land; fails the test when it does not end in time.
template <typename Call>
auto runWhilePumping (Call&& call, int timeoutMs)
{
    auto result = std::async (std::launch::async, std::forward<Call> (call));
    const bool finished =
        pumpUntil ([&] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, timeoutMs);

    if (! finished)
        ADD_FAILURE() << "call still running after " << timeoutMs << " ms";

    auto value = result.get();
    pumpFor (20); // let the posts made just before the end arrive
    return value;
}

// A call's result and how long the call itself took, measured on the thread that ran it.
template <typename Value>
struct Timed
{
    Value value;
    double ms;
};

template <typename Call>
auto timed (Call&& call)
{
    const auto start = monotonicMs();
    auto value = call();
    return Timed<decltype (value)> { std::move (value), monotonicMs() - start };
}

// runWhilePumping, timing the call.
template <typename Call>
auto timedWhilePumping (Call&& call, int timeoutMs)
{
    return runWhilePumping ([&call] { return timed (call); }, timeoutMs);
}

//==============================================================================
// The simulated device, seen through its control socket and its log.

// Sends one control command and fails the test unless the device says "ok".
void commandOk (const SimDeviceControl& device, const std::string& line);

// One record of the device log.
struct DeviceLogRecord
{
    std::string line;
    std::string path; // of HTTP records, else empty
    double monoMs;    // CLOCK_MONOTONIC when the device logged it
};

// The device's records of one event, oldest first; for HTTP events only those whose path starts
// with pathPrefix. The discovery records are "udp-recv"/"udp-send" with socket "discovery".
std::vector<DeviceLogRecord> deviceLogRecords (const SimDeviceControl& device, const std::string& event,
                                               const std::string& pathPrefix = {});

// How many discovery datagrams the device received.
size_t discoveryRequestsSeen (const SimDeviceControl& device);

//==============================================================================
// The state tree.

// (address, serial) of every entry of DEVICE_IP_LIST; a device listed twice shows twice.
using ListedDevices = std::multiset<std::pair<juce::String, juce::String>>;
ListedDevices listedDevices (const juce::ValueTree& state);

// The serials of the SERIAL_ARRAY children of the root, in order.
juce::StringArray serialArray (const juce::ValueTree& state);

//==============================================================================
// Peers that misbehave in ways no simulated device does.

// Sends one datagram from a local address (every 127.x.y.z is one) to 127.0.0.1:port, where the
// sweep's socket, bound to every address, hears it too.
void sendDatagram (const std::string& fromAddress, int toPort, const std::string& bytes);

// Sends the same datagram every intervalMs from a thread of its own until destroyed.
class DatagramFlood
{
public:
    DatagramFlood (std::string fromAddress, int toPort, std::string bytes, int intervalMs);
    ~DatagramFlood();

    int sent() const { return count.load(); }

private:
    std::atomic<bool> stop { false };
    std::atomic<int> count { 0 };
    std::thread thread;
};

// A TCP peer on 127.0.0.1 that reads each request and answers every connection with the same bytes,
// then closes it; with no bytes it closes without answering.
class ScriptedHttpPeer
{
public:
    explicit ScriptedHttpPeer (std::string answer);
    ~ScriptedHttpPeer();

    int port() const { return listeningPort; }

private:
    void serve (int connection) const;

    const std::string answer;
    int listener = -1;
    int listeningPort = 0;
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace qvktest
