// The state stream receiver driven directly, in a private network namespace of its own: datagrams
// come from loopback addresses (every 127.x.y.z is local), so a test picks the sender at will.

#include "e2e/LinkFixture.h"

#include "vok_ids.h"
#include "vok_udp_receiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qvktest;
namespace IDs = VOK::IDs;

namespace
{
constexpr int statePort = 41000;
constexpr int otherStatePort = 41010;
const std::string device = "127.0.0.1";
const std::string stranger = "127.0.0.2";

const std::string workedExample = "{\"knobs\": [[12.5,0,0,0,1],[40,0,0,0,0]], \"comp\": 2}";

std::string stateDatagram (int sequence)
{
    return "{\"knobs\": [[" + std::to_string (sequence) + ",0,0,0,0]], \"comp\": 1}";
}

juce::String knobsTextOf (int sequence)
{
    return "{\"knobs\": [[" + juce::String (sequence) + ",0,0,0,0]]}\"";
}

// What the state shows of the link, change by change, as its listeners see it.
struct LinkChange
{
    bool connected;
    juce::String reasonAtThatMoment;
};

// One receiver on a state tree of its own, with a record of the writes it makes.
struct ReceiverRig : private juce::ValueTree::Listener
{
    ReceiverRig()
    {
        state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
        state.setProperty (IDs::DEVICE_PORT, 0, nullptr);
        receiver = std::make_unique<VOK::UDPReceiver> (state);
        state.addListener (this);
    }

    ~ReceiverRig() override
    {
        state.removeListener (this);
        receiver.reset();
    }

    void pair (const std::string& address, int port)
    {
        state.setProperty (IDs::DEVICE_IP, juce::String (address), nullptr);
        state.setProperty (IDs::DEVICE_PORT, port, nullptr);
    }

    bool connected() const { return static_cast<bool> (state.getProperty (IDs::UDP_CONNECTED, false)); }
    juce::String reason() const { return state[IDs::UDP_CONNECTION_REASON].toString(); }
    juce::String knobs() const { return state[IDs::UDP_JSON_DATA_KNOBS].toString(); }
    juce::String comp() const { return state[IDs::UDP_JSON_DATA_COMP].toString(); }

    // Sends from the device until the link is up.
    bool connect (const std::string& from = device, int port = statePort)
    {
        return pumpUntil (
            [&] {
                sendDatagram (from, port, workedExample);
                return connected();
            },
            2000);
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        if (property == IDs::UDP_CONNECTED)
            linkChanges.push_back ({ connected(), reason() });
        else if (property == IDs::UDP_CONNECTION_REASON)
            ++reasonWrites;
        else if (property == IDs::UDP_JSON_DATA_KNOBS)
            ++knobsWrites;
    }

    juce::ValueTree state { "QVK" };
    std::unique_ptr<VOK::UDPReceiver> receiver;
    std::vector<LinkChange> linkChanges;
    int reasonWrites = 0, knobsWrites = 0;
};

// Whether this process could bind the UDP port itself (without address reuse) right now.
bool portIsFree (int port)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    const bool bound = ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::close (fd);
    return bound;
}
// Takes its time over every state the receiver delivers, as the processor does when it applies one.
class SlowStateReader : private juce::ValueTree::Listener
{
public:
    explicit SlowStateReader (juce::ValueTree& stateToRead) : state (stateToRead) { state.addListener (this); }
    ~SlowStateReader() override { state.removeListener (this); }

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        if (property == IDs::UDP_JSON_DATA_KNOBS)
            juce::Thread::sleep (2);
    }

    juce::ValueTree& state;
};

// Another program, holding a UDP port with address reuse until released.
class PortHolder
{
public:
    explicit PortHolder (int port)
    {
        started = process.start (juce::StringArray { "python3", "-c",
                                                     "import socket, time\n"
                                                     "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                                     "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                                     "s.bind(('', "
                                                         + juce::String (port)
                                                         + "))\n"
                                                           "time.sleep(60)\n" },
                                 0);
        EXPECT_TRUE (started) << "python3 did not start";
    }

    ~PortHolder() { release(); }

    void release()
    {
        if (started && process.isRunning())
        {
            process.kill();
            process.waitForProcessToFinish (2000);
        }
    }

private:
    juce::ChildProcess process;
    bool started = false;
};
} // namespace

// The receiver tests play the device themselves, from loopback addresses of their own namespace.
static const qvktest::NetworkNeeds receiverNeeds ("Receiver.*", 0);

TEST (Receiver, OnlyThePairedAddressIsHeardAndItsFramesReachTheState)
{
    ReceiverRig rig;
    rig.pair (device, statePort);

    // A stranger on the device's port is read and dropped: no texts, no sign of life.
    pumpUntil (
        [&] {
            sendDatagram (stranger, statePort, workedExample);
            return false;
        },
        500);
    EXPECT_TRUE (rig.knobs().isEmpty());
    EXPECT_TRUE (rig.linkChanges.empty());

    ASSERT_TRUE (rig.connect());
    ASSERT_TRUE (pumpUntil ([&] { return rig.knobs().isNotEmpty(); }, 1000));
    EXPECT_EQ (rig.knobs(), "{\"knobs\": [[12.5,0,0,0,1],[40,0,0,0,0]]}\"");
    EXPECT_EQ (rig.comp(), "{\"comp\": 2}");

    // A new address alone moves nothing but the sender test, at once.
    rig.state.setProperty (IDs::DEVICE_IP, "127.0.0.3", nullptr);
    sendDatagram (device, statePort, stateDatagram (1));
    pumpFor (300);
    EXPECT_NE (rig.knobs(), knobsTextOf (1)) << "the old address is dropped";

    ASSERT_TRUE (pumpUntil (
        [&] {
            sendDatagram ("127.0.0.3", statePort, stateDatagram (2));
            return rig.knobs() == knobsTextOf (2);
        },
        1000));

    // Only the plain dotted form names a sender.
    rig.state.setProperty (IDs::DEVICE_IP, "127.0.0.03", nullptr);
    sendDatagram ("127.0.0.3", statePort, stateDatagram (3));
    pumpFor (300);
    EXPECT_EQ (rig.knobs(), knobsTextOf (2));
}

TEST (Receiver, TheReasonComesBeforeEachLinkChangeAndOnlyChangesArePublished)
{
    ReceiverRig rig;
    rig.pair (device, statePort);
    ASSERT_TRUE (rig.connect());

    // Further datagrams, with or without a frame, publish nothing more but keep the link alive.
    pumpUntil (
        [&] {
            sendDatagram (device, statePort, "no frame here");
            return false;
        },
        3500);
    ASSERT_EQ (rig.linkChanges.size(), 1u);
    EXPECT_TRUE (rig.linkChanges[0].connected);
    EXPECT_EQ (rig.linkChanges[0].reasonAtThatMoment, "Receiving data");
    EXPECT_EQ (rig.reasonWrites, 1);

    // Silence: one loss after the heartbeat's 3000 ms, detected within a pass.
    const auto silentFrom = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.connected(); }, 4500));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - silentFrom, 2900.0);
    pumpFor (500);
    ASSERT_EQ (rig.linkChanges.size(), 2u);
    EXPECT_EQ (rig.linkChanges[1].reasonAtThatMoment, "Heartbeat timeout");

    ASSERT_TRUE (rig.connect());
    ASSERT_EQ (rig.linkChanges.size(), 3u);
    EXPECT_EQ (rig.linkChanges[2].reasonAtThatMoment, "Receiving data");
}

TEST (Receiver, APortChangeMovesTheSocketAndAStopFreesItPromptly)
{
    ReceiverRig rig;
    rig.pair (device, statePort);
    ASSERT_TRUE (rig.connect());

    // A failed port query (-1) while paired keeps listening: a device that went away is then
    // reported by the heartbeat, not hidden by a stop.
    rig.state.setProperty (IDs::DEVICE_PORT, -1, nullptr);
    ASSERT_TRUE (pumpUntil (
        [&] {
            sendDatagram (device, statePort, stateDatagram (1));
            return rig.knobs() == knobsTextOf (1);
        },
        1000));

    rig.state.setProperty (IDs::DEVICE_PORT, otherStatePort, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return portIsFree (statePort); }, 500)) << "the old port is let go";
    ASSERT_TRUE (pumpUntil (
        [&] {
            sendDatagram (device, otherStatePort, stateDatagram (2));
            return rig.knobs() == knobsTextOf (2);
        },
        1000));

    sendDatagram (device, statePort, stateDatagram (3));
    pumpFor (300);
    EXPECT_EQ (rig.knobs(), knobsTextOf (2)) << "nobody listens on the old port any more";

    // A stop returns promptly, frees the port and leaves the link state as it was.
    const auto stopStart = juce::Time::getMillisecondCounterHiRes();
    rig.state.setProperty (IDs::DEVICE_PORT, 0, nullptr);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - stopStart, 1000.0);
    EXPECT_TRUE (portIsFree (otherStatePort));
    pumpFor (200);
    EXPECT_TRUE (rig.connected());
    EXPECT_EQ (rig.linkChanges.size(), 1u);

    // Destruction is prompt too, with the port bound.
    rig.state.setProperty (IDs::DEVICE_PORT, statePort, nullptr);
    const auto destroyStart = juce::Time::getMillisecondCounterHiRes();
    rig.receiver.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - destroyStart, 1000.0);
    EXPECT_TRUE (portIsFree (statePort));
}

TEST (Receiver, APortHeldByAnotherProgramIsReportedAndTakenOnceFreed)
{
    // Another program holds the port, with address reuse as an older instance would have it: with
    // reuse on both sides, the system would give every datagram to one socket and leave the other
    // quietly deaf.
    PortHolder holder (statePort);
    ASSERT_TRUE (pumpUntil ([&] { return ! portIsFree (statePort); }, 5000)) << "the holder never bound the port";

    ReceiverRig rig;
    rig.pair (device, statePort);
    const auto heldReason = "Port " + juce::String (statePort) + " is in use by another program";
    ASSERT_TRUE (pumpUntil ([&] { return rig.reason() == heldReason; }, 1000)) << rig.reason();
    EXPECT_FALSE (rig.connected());

    // Retries publish nothing new while the port stays held.
    pumpFor (1600);
    EXPECT_EQ (rig.reasonWrites, 1);

    holder.release();

    // The receiver keeps trying to bind, so the device is heard once the port is free.
    EXPECT_TRUE (pumpUntil (
        [&] {
            sendDatagram (device, statePort, workedExample);
            return rig.connected();
        },
        2000));
    EXPECT_EQ (rig.reason(), "Receiving data");
}

TEST (Receiver, ABusyMessageThreadGetsOnlyTheNewestFrameWhileEveryDatagramFeedsTheHeartbeat)
{
    ReceiverRig rig;
    rig.pair (device, statePort);
    ASSERT_TRUE (rig.connect());
    pumpFor (100);
    rig.knobsWrites = 0;

    // The message thread does not run for longer than the heartbeat's limit while the device
    // streams new states.
    const auto busyUntil = juce::Time::getMillisecondCounter() + VOK::UDPReceiver::heartbeatTimeoutMs + 500;
    int sent = 0;

    while (juce::Time::getMillisecondCounter() < busyUntil)
    {
        sendDatagram (device, statePort, stateDatagram (++sent));
        juce::Thread::sleep (10);
    }

    pumpFor (300);
    EXPECT_EQ (rig.knobsWrites, 1) << "of " << sent << " states only the newest waits for the message thread";
    EXPECT_EQ (rig.knobs(), knobsTextOf (sent));
    EXPECT_EQ (rig.linkChanges.size(), 1u) << "every datagram fed the heartbeat, though none was delivered";
    EXPECT_TRUE (rig.connected());
}

TEST (Receiver, TwoReceiversOnOnePortEachHearTheirOwnDeviceWithTheirOwnHeartbeat)
{
    ReceiverRig first, second;
    first.pair (device, statePort);
    second.pair (device, statePort);

    // Two instances paired with one device: both hear every datagram.
    for (int sequence = 1; sequence <= 3; ++sequence)
        ASSERT_TRUE (pumpUntil (
            [&] {
                sendDatagram (device, statePort, stateDatagram (sequence));
                return first.knobs() == knobsTextOf (sequence) && second.knobs() == knobsTextOf (sequence);
            },
            2000))
            << first.knobs() << " / " << second.knobs();

    // Each follows its own device.
    second.state.setProperty (IDs::DEVICE_IP, juce::String (stranger), nullptr);
    ASSERT_TRUE (pumpUntil (
        [&] {
            sendDatagram (device, statePort, stateDatagram (4));
            sendDatagram (stranger, statePort, stateDatagram (5));
            return first.knobs() == knobsTextOf (4) && second.knobs() == knobsTextOf (5);
        },
        2000))
        << first.knobs() << " / " << second.knobs();

    // Only the first device goes on streaming: the second receiver alone loses its link.
    ASSERT_TRUE (pumpUntil (
        [&] {
            sendDatagram (device, statePort, stateDatagram (6));
            return ! second.connected();
        },
        4500));
    EXPECT_EQ (second.reason(), "Heartbeat timeout");
    EXPECT_TRUE (first.connected());
    EXPECT_EQ (first.knobs(), knobsTextOf (6));

    // The port stays open for whoever still listens on it.
    second.receiver.reset();
    ASSERT_TRUE (pumpUntil (
        [&] {
            sendDatagram (device, statePort, stateDatagram (7));
            return first.knobs() == knobsTextOf (7);
        },
        1000));
}

// The device sends a burst of states and falls silent: its last state must arrive though no datagram
// follows to carry it, however the burst met the message thread's deliveries.
TEST (Receiver, TheLastStateOfEachBurstArrivesThoughNothingFollowsIt)
{
    ReceiverRig rig;
    rig.pair (device, statePort);
    ASSERT_TRUE (rig.connect());
    const SlowStateReader reader (rig.state);
    constexpr int bursts = 30, statesPerBurst = 20;

    for (int burst = 0; burst < bursts; ++burst)
    {
        const auto first = burst * statesPerBurst + 1, last = first + statesPerBurst - 1;

        auto sending = std::async (std::launch::async, [first, last] {
            for (int sequence = first; sequence <= last; ++sequence)
            {
                sendDatagram (device, statePort, stateDatagram (sequence));
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });

        // Well within the heartbeat's limit, so the silence is not yet a loss.
        ASSERT_TRUE (pumpUntil ([&] { return rig.knobs() == knobsTextOf (last); }, 1000))
            << "burst " << burst << " ended on " << rig.knobs();
        sending.wait();
    }
}
