#include "e2e/LinkFixture.h"
#include "support/ProcessorInternals.h"

#include "vok_ids.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qvktest;
namespace IDs = VOK::IDs;

namespace
{
// A host waits on its main thread while it deletes a plug-in. Every network wait looks at the stop
// flags at least every 100 ms, and the destructor waits for a pool job and then for the receiver
// thread, so about 200 ms is the worst case; the margin covers a loaded test machine.
constexpr double deleteDeadlineMs = 400.0;
constexpr int pairingDeadlineMs = 6000;
constexpr int stuckDeadlineMs = 8000;

bool isPaired (const VOK::PluginProcessor& processor, const SimDeviceControl& device)
{
    const auto& state = processor.apvts.state;
    return static_cast<bool> (state.getProperty (IDs::CONNECTION, false))
           && static_cast<bool> (state.getProperty (IDs::UDP_CONNECTED, false))
           && state[IDs::DEVICE_IP].toString() == juce::String (device.ip());
}

// Whether the device logged the event after the first `mark` lines of its log.
bool loggedSince (const SimDeviceControl& device, size_t mark, const std::string& event)
{
    const auto log = device.readLog();

    for (auto i = mark; i < log.size(); ++i)
        if (SimDeviceControl::jsonStringField (log[i], "event") == event)
            return true;

    return false;
}

struct MisbehavingPeer
{
    const char* what;
    const char* fault; // the device command that makes the peer misbehave
    bool pairedFirst;  // linked before the peer turns bad, then a new search starts; else searching from the start
    std::function<bool (const SimDeviceControl&, size_t logMark)> stuck;
};

bool connecting (const SimDeviceControl& device, size_t)
{
    return device.connectionAttemptPending();
}

std::function<bool (const SimDeviceControl&, size_t)> deviceLogged (std::string event)
{
    return [event] (const SimDeviceControl& device, size_t mark) { return loggedSince (device, mark, event); };
}
} // namespace

static const qvktest::NetworkNeeds
    deleteWhileStuck ("Shutdown.DeletingWhileAWaitIsStuckOnAMisbehavingPeerReturnsPromptly", 1);

TEST (Shutdown, DeletingWhileAWaitIsStuckOnAMisbehavingPeerReturnsPromptly)
{
    const SimDeviceControl device (0);

    const MisbehavingPeer peers[] = {
        { "drops SYNs: the probes of the single device a sweep found", "fault drop-syn on", false, connecting },
        { "drops SYNs: the connect of the paired device's serial read", "fault drop-syn on", true, connecting },
        { "accepts and never answers: the read of the serial", "fault silent-tcp on", true,
          deviceLogged ("http-silent") },
        { "trickles one byte at a time: the read of the serial", "fault trickle 50,1", true,
          deviceLogged ("http-request") },
        { "drops discovery requests: the discovery job's wait for answers", "fault no-discovery on", false,
          deviceLogged ("discovery-dropped") },
    };

    for (const auto& peer : peers)
    {
        SCOPED_TRACE (peer.what);
        commandOk (device, "reset");

        if (! peer.pairedFirst)
            commandOk (device, peer.fault);

        auto processor = makeProcessor();

        if (peer.pairedFirst)
        {
            ASSERT_TRUE (pumpUntil ([&] { return isPaired (*processor, device); }, pairingDeadlineMs));
        }

        const auto logMark = device.readLog().size();

        if (peer.pairedFirst)
        {
            commandOk (device, peer.fault);
            ProcessorInternals::reconnectInFlight (*processor) = false;
            processor->kickReconnect();
        }

        ASSERT_TRUE (pumpUntil ([&] { return peer.stuck (device, logMark); }, stuckDeadlineMs));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.reset();
        const auto deleteMs = juce::Time::getMillisecondCounterHiRes() - start;

        std::cout << "deleted in " << deleteMs << " ms: " << peer.what << std::endl;
        EXPECT_LT (deleteMs, deleteDeadlineMs);
    }
}
