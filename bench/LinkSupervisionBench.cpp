/*
 * Measures three behaviours of a processor's link against simulated device 0: how fast a new
 * processor pairs, how fast a silent stream is noticed, and how long deleting a processor blocks.
 * Each measure drives the device with commands such as "reset" and stream or SYN faults. The
 * processor is judged by the times StateChangeLog records for its state flags. The device side is
 * read from its JSON log through DeviceLogTail, whose "mono" times can be subtracted from
 * monotonicMs. The helpers in the anonymous namespace turn those log lines into per-step times.
 */
#include "bench/BenchSupport.h"
#include "bench/ProcessorProbes.h"

#include "net/SimDeviceControl.h"
#include "support/ProcessorInternals.h"
#include "vok_ids.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qvkbench
{
namespace IDs = VOK::IDs;
using qvktest::ProcessorInternals;

namespace
{
// Shared by every pairing wait; a run that misses it fails its benchmark.
constexpr int pairingDeadlineMs = 10000;

// When the device saw each step of a new processor's first search, relative to its construction.
struct StartupSteps
{
    // NaN marks a step the device never logged, so a missed step shows up in the summaries instead
    // of reading as zero.
    double discovery = std::nan (""), identity = std::nan (""), streamPort = std::nan (""),
           firstDatagram = std::nan ("");
};

StartupSteps readStartupSteps (DeviceLogTail& log, double constructedAt)
{
    StartupSteps steps;
    // Only the first sighting of each step counts, so retries or later traffic in the same lines
    // do not move the time.
    auto takeFirst = [] (double& step, double atMs) {
        if (std::isnan (step))
            step = atMs;
    };

    for (const auto& line : log.newLines())
    {
        const auto event = SimDeviceControl::jsonStringField (line, "event");
        // Relative to construction, so the value is a duration from the processor's creation.
        const auto atMs = SimDeviceControl::jsonNumberField (line, "mono") - constructedAt;

        if (event == "udp-recv" && SimDeviceControl::jsonStringField (line, "socket") == "discovery")
            takeFirst (steps.discovery, atMs);
        else if (event == "http-request" && SimDeviceControl::jsonStringField (line, "path") == "/dinfo")
            takeFirst (steps.identity, atMs);
        else if (event == "http-request" && SimDeviceControl::jsonStringField (line, "path") == "/info")
            takeFirst (steps.streamPort, atMs);
        else if (event == "udp-send" && SimDeviceControl::jsonStringField (line, "socket") == "stream")
            takeFirst (steps.firstDatagram, atMs);
    }

    return steps;
}

// The CLOCK_MONOTONIC time of the last state datagram among the device's new log lines, or the
// time given when there is none.
double lastStreamDatagram (DeviceLogTail& log, double lastKnownMs)
{
    // Walks all new lines and keeps the latest stream send; lines before the previous call are not
    // seen again.
    for (const auto& line : log.newLines())
        if (SimDeviceControl::jsonStringField (line, "event") == "udp-send"
            && SimDeviceControl::jsonStringField (line, "socket") == "stream")
            lastKnownMs = SimDeviceControl::jsonNumberField (line, "mono");

    return lastKnownMs;
}

const char* yesOrNo (bool condition)
{
    return condition ? "yes" : "NO";
}
} // namespace

// From constructing a processor to CONNECTION and UDP_CONNECTED true, over fresh processors
// against the same device.
int benchStartup()
{
    constexpr int runs = 10;
    constexpr double goalMs = 2500.0;

    const SimDeviceControl device (0);
    std::vector<double> toLinked, toConnection, toDiscovery, toIdentity, toStreamPort, toFirstDatagram;

    for (int run = 0; run < runs; ++run)
    {
        // The device forgets the last run's stream target, so every run starts from a silent device.
        device.command ("reset");
        pumpFor (200);

        DeviceLogTail log (device.logPath());
        const auto constructedAt = monotonicMs();
        auto processor = std::make_unique<VOK::PluginProcessor>();
        const StateChangeLog changes (processor->apvts.state, { IDs::CONNECTION, IDs::UDP_CONNECTED });

        if (! pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs))
        {
            std::fprintf (stderr, "run %d: not linked to the device within %d ms\n", run, pairingDeadlineMs);
            return 1;
        }

        // Taken after pumpUntil succeeded, when both flags have already turned true at least once.
        const auto connectionAt = changes.firstChangeTo (IDs::CONNECTION, true);
        toConnection.push_back (connectionAt - constructedAt);
        // The link counts as up only when both flags are true, so the later of the two first
        // changes is used.
        toLinked.push_back (std::max (connectionAt, changes.firstChangeTo (IDs::UDP_CONNECTED, true)) - constructedAt);

        const auto steps = readStartupSteps (log, constructedAt);
        toDiscovery.push_back (steps.discovery);
        toIdentity.push_back (steps.identity);
        toStreamPort.push_back (steps.streamPort);
        toFirstDatagram.push_back (steps.firstDatagram);
        // Leaving the scope deletes the processor (its destructor ends its threads) before the next run.
    }

    const auto linked = summarize (toLinked);

    std::printf (
        "startup: constructing the processor -> CONNECTION and UDP_CONNECTED true (1 device, %d fresh processors)\n",
        runs);
    std::printf ("  both true:           %s\n", describeMedianMax (linked, "ms").c_str());
    std::printf ("  goal under %.0f ms:  %s\n", goalMs, yesOrNo (linked.max < goalMs));
    std::printf ("  CONNECTION true:     %s\n", describeMedianMax (summarize (toConnection), "ms").c_str());
    std::printf ("  at the device, from construction (the first timer tick comes at 1000 ms):\n");
    std::printf ("    discovery datagram:    %s\n", describeMedianMax (summarize (toDiscovery), "ms").c_str());
    std::printf ("    \"/dinfo\" request:      %s\n", describeMedianMax (summarize (toIdentity), "ms").c_str());
    std::printf ("    \"/info\" request:       %s\n", describeMedianMax (summarize (toStreamPort), "ms").c_str());
    std::printf ("    first state datagram:  %s\n", describeMedianMax (summarize (toFirstDatagram), "ms").c_str());

    printResult (
        { "startup.median", linked.median, "ms", under (goalMs), "time to paired (new processor -> linked): median" });
    printResult ({ "startup.max", linked.max, "ms", under (goalMs), "time to paired (new processor -> linked): max" });
    return 0;
}

// The time from the device's last state datagram to UDP_CONNECTED false, over repeated stream
// stops of a device that keeps answering on its HTTP port.
int benchHeartbeat()
{
    constexpr int losses = 5;
    constexpr double goalFromMs = 3000.0, goalToMs = 3300.0;

    const SimDeviceControl device (0);
    DeviceLogTail log (device.logPath());
    auto processor = std::make_unique<VOK::PluginProcessor>();
    const StateChangeLog changes (processor->apvts.state, { IDs::UDP_CONNECTED });

    if (! pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs))
    {
        std::fprintf (stderr, "not linked to the device within %d ms\n", pairingDeadlineMs);
        return 1;
    }

    std::vector<double> detections, recoveries;
    int heartbeatReasons = 0, linksKept = 0;
    // Carried across losses: if a stop finds no new datagram lines, the previous loss's last
    // datagram time stands.
    double lastDatagramAt = std::nan ("");

    for (int loss = 0; loss < losses; ++loss)
    {
        pumpFor (1000);

        // Once the device has replied, no further datagram follows: its log already holds the last one.
        device.command ("fault stop-stream on");
        const auto stoppedAt = monotonicMs();
        // Read after the stop command so the tail already holds the final datagram.
        lastDatagramAt = lastStreamDatagram (log, lastDatagramAt);

        if (! pumpUntil ([&] { return ! stateFlag (*processor, IDs::UDP_CONNECTED); }, 6000))
        {
            std::fprintf (stderr, "loss %d: UDP_CONNECTED still true 6 s after the stream stopped\n", loss);
            return 1;
        }

        // Only changes after the stop count, so an earlier flap to false cannot be taken for the
        // detection.
        detections.push_back (changes.firstChangeTo (IDs::UDP_CONNECTED, false, stoppedAt) - lastDatagramAt);
        // Counts how many losses were put down to a heartbeat timeout rather than some other
        // reason.
        heartbeatReasons +=
            processor->apvts.state[IDs::UDP_CONNECTION_REASON].toString() == "Heartbeat timeout" ? 1 : 0;

        // The device still answers on its HTTP port, so the link itself must stand.
        pumpFor (300);
        linksKept += stateFlag (*processor, IDs::CONNECTION) ? 1 : 0;

        device.command ("fault stop-stream off");
        const auto resumedAt = monotonicMs();

        if (! pumpUntil ([&] { return stateFlag (*processor, IDs::UDP_CONNECTED); }, 3000))
        {
            std::fprintf (stderr, "loss %d: UDP_CONNECTED still false 3 s after the stream resumed\n", loss);
            return 1;
        }

        // Recovery is timed from the resume command, not from the device's first new datagram.
        recoveries.push_back (changes.firstChangeTo (IDs::UDP_CONNECTED, true, resumedAt) - resumedAt);
    }

    const auto detection = summarize (detections);

    std::printf ("heartbeat: the device's last state datagram -> UDP_CONNECTED false (1 device, %d stream stops)\n",
                 losses);
    std::printf ("  detection:              %s\n", describeMedianMax (detection, "ms").c_str());
    std::printf ("  goal %.0f to %.0f ms:   %s\n", goalFromMs, goalToMs,
                 yesOrNo (detection.min >= goalFromMs && detection.max <= goalToMs));
    std::printf ("  reason \"Heartbeat timeout\": %d of %d; CONNECTION kept (HTTP still answers): %d of %d\n",
                 heartbeatReasons, losses, linksKept, losses);
    std::printf ("  stream on -> UDP_CONNECTED true: %s\n", describeMedianMax (summarize (recoveries), "ms").c_str());

    // The min and max are both checked against the same 3000 to 3300 ms band.
    const auto goal = measuredBaseline (goalFromMs) + ".." + measuredBaseline (goalToMs);
    printResult ({ "heartbeat.min", detection.min, "ms", goal, "heartbeat: last datagram -> loss detected, min" });
    printResult ({ "heartbeat.max", detection.max, "ms", goal, "heartbeat: last datagram -> loss detected, max" });
    return 0;
}

// How long deleting a processor keeps the host waiting: linked and idle, and while its search is
// stuck in the connect wait of a device that drops connection attempts, deleted at a random moment
// of that 2000 ms wait.
int benchDelete()
{
    constexpr int runs = 10;
    constexpr int longestDelayIntoTheWaitMs = 1500;
    constexpr double goalMs = 200.0;

    const SimDeviceControl device (0);
    juce::Random random;
    std::vector<double> idle, stuck;

    // Starts each processor from a reset device. A missed pairing throws instead of returning,
    // which ends the benchmark.
    auto pairedProcessor = [&] {
        device.command ("reset");
        auto processor = std::make_unique<VOK::PluginProcessor>();

        if (! pumpUntil ([&] { return isPairedWith (*processor, device); }, pairingDeadlineMs))
            throw std::runtime_error ("not linked to the device within the deadline");

        return processor;
    };

    // Times only the destructor, including whatever it waits for while ending the processor's
    // threads.
    auto timedDelete = [] (std::unique_ptr<VOK::PluginProcessor>& processor) {
        const auto start = monotonicMs();
        processor.reset();
        return monotonicMs() - start;
    };

    for (int run = 0; run < runs; ++run)
    {
        auto linked = pairedProcessor();
        // Waits a random 0 to 499 ms, so the idle delete does not always land at the same point of
        // the processor's timer cycle.
        pumpFor (random.nextInt (500));
        idle.push_back (timedDelete (linked));

        auto searching = pairedProcessor();
        device.command ("fault drop-syn on");
        // Clears the in-flight mark so kickReconnect starts a new search even though the processor
        // is still paired.
        ProcessorInternals::reconnectInFlight (*searching) = false;
        searching->kickReconnect();

        // Deleting only counts as deleting during a stuck connect once the device reports a
        // pending connection attempt.
        if (! pumpUntil ([&] { return device.connectionAttemptPending(); }, 5000))
            throw std::runtime_error ("the search never tried to connect");

        // A random 0 to 1499 ms into the wait, so the delete lands at varied points of the blocked
        // connect.
        pumpFor (random.nextInt (longestDelayIntoTheWaitMs));
        stuck.push_back (timedDelete (searching));
    }

    const auto whenIdle = summarize (idle), whileStuck = summarize (stuck);

    std::printf ("delete: deleting a processor, until the destructor returns (1 device, %d runs each)\n", runs);
    std::printf ("  linked, idle:                                     %s\n", describe (whenIdle, "ms").c_str());
    std::printf ("  search stuck connecting to a device dropping SYNs: %s\n", describe (whileStuck, "ms").c_str());
    // Both cases must stay under 200 ms for the goal to print yes.
    std::printf ("  goal under %.0f ms:  %s\n", goalMs, yesOrNo (whileStuck.max < goalMs && whenIdle.max < goalMs));

    printResult ({ "delete.idle.max", whenIdle.max, "ms", under (goalMs), "delete a linked idle processor: max" });
    printResult (
        { "delete.stuck.max", whileStuck.max, "ms", under (goalMs), "delete a processor stuck connecting: max" });
    return 0;
}
} // namespace qvkbench
