/*
 * Times the discovery sweep against the simulated devices. Each sweep empties the device list,
 * runs broadcastToAllInterfaces on another thread while the message thread is pumped, and notes
 * when the list holds every device. The datagram's arrival and the last answer come from the
 * devices' own logs, read through tails that return only lines added since the previous read, so
 * each sweep sees its own events. Medians and maxima of the three spans are printed.
 */
#include "bench/BenchSupport.h"

#include "StateMirror.h"
#include "vok_ids.h"
#include "vok_broadcast.h"
#include "net/SimDeviceControl.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>

namespace qvkbench
{
namespace
{
constexpr int sweeps = 10;

struct SweepTimes
{
    double sent = 0, lastAnswer = 0; // CLOCK_MONOTONIC, from the devices' logs
};

// When the devices heard this sweep's discovery datagram (the earliest of them) and sent their last answer.
SweepTimes readSweepTimes (std::vector<DeviceLogTail>& logs)
{
    // These start values let the first matching line win the min and the max; with no matching
    // line they stay as they are.
    SweepTimes times { 1.0e300, 0 };

    for (auto& log : logs)
    {
        for (const auto& line : log.newLines())
        {
            // Lines about any other socket are skipped.
            if (SimDeviceControl::jsonStringField (line, "socket") != "discovery")
                continue;

            const auto event = SimDeviceControl::jsonStringField (line, "event");

            // A receive on a device is the datagram's arrival, and the earliest over all devices
            // stands for the send time; a send is an answer, and the latest one is the last
            // answer.
            if (event == "udp-recv")
                times.sent = std::min (times.sent, SimDeviceControl::jsonNumberField (line, "mono"));
            else if (event == "udp-send")
                times.lastAnswer = std::max (times.lastAnswer, SimDeviceControl::jsonNumberField (line, "mono"));
        }
    }

    return times;
}
} // namespace

// The time from the discovery datagram to a filled DEVICE_IP_LIST, over several sweeps.
int benchSweep()
{
    const int deviceCount = SimDeviceControl::deviceCount();
    std::vector<DeviceLogTail> logs;

    for (int i = 0; i < deviceCount; ++i)
        logs.emplace_back (SimDeviceControl (i).logPath());

    juce::ValueTree state ("QVK");
    state.setProperty (VOK::IDs::DEVICE_NAME, "QVK", nullptr);
    state.setProperty (VOK::IDs::SERIAL, juce::String(), nullptr);
    VOK::StateMirror mirror (state);
    auto broadcast = std::make_unique<VOK::Broadcast> (state, mirror);
    auto list = state.getChildWithName (VOK::IDs::DEVICE_IP_LIST);

    std::vector<double> toLastAnswer, toFilledList, startToDatagram;

    for (int sweep = 0; sweep < sweeps; ++sweep)
    {
        // Emptied first, so the count below counts only this sweep's answers.
        list.removeAllChildren (nullptr);
        const auto calledAt = monotonicMs();
        auto running = std::async (std::launch::async, [&] { return broadcast->broadcastToAllInterfaces(); });

        const bool filled = pumpUntil ([&] { return list.getNumChildren() == deviceCount; }, 5000);
        const auto filledAt = monotonicMs();
        // The sweep call has to finish before the next sweep starts, and the further 100 ms lets
        // late answers and their log lines land before the logs are read.
        pumpUntil ([&] { return running.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 5000);
        pumpFor (100);

        if (! filled)
        {
            std::fprintf (stderr, "sweep %d listed %d of %d devices\n", sweep, list.getNumChildren(), deviceCount);
            return 1;
        }

        const auto times = readSweepTimes (logs);
        // Every span uses times.sent from the logs beside monotonicMs readings, both on
        // CLOCK_MONOTONIC: a call at 1000.0 ms with the first receipt logged at 1002.5 ms gives
        // 2.5 ms.
        startToDatagram.push_back (times.sent - calledAt);
        toLastAnswer.push_back (times.lastAnswer - times.sent);
        // filledAt is read just after the wait ends, so this span runs from the datagram's arrival
        // to the list holding every device.
        toFilledList.push_back (filledAt - times.sent);
    }

    broadcast->stopRequested = true;
    broadcast.reset();

    std::printf ("sweep with %d device%s (%d sweeps; times from the discovery datagram reaching the devices)\n",
                 deviceCount, deviceCount == 1 ? "" : "s", sweeps);
    std::printf ("  sweep call -> datagram:     %s\n", describe (summarize (startToDatagram), "ms").c_str());
    std::printf ("  datagram -> last answer:    %s\n", describe (summarize (toLastAnswer), "ms").c_str());
    std::printf ("  datagram -> DEVICE_IP_LIST: %s\n", describe (summarize (toFilledList), "ms").c_str());

    const auto filled = summarize (toFilledList);
    const auto name = "sweep." + std::to_string (deviceCount) + "dev";
    const auto what = "sweep, " + std::to_string (deviceCount) + " device" + (deviceCount == 1 ? "" : "s")
                      + ": datagram -> device list";
    printResult ({ name + ".median", filled.median, "ms", "-", what + ", median" });
    printResult ({ name + ".max", filled.max, "ms", "-", what + ", max" });
    return 0;
}
} // namespace qvkbench
