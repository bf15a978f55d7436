#include "bench/BenchSupport.h"
#include "bench/ProcessorProbes.h"

#include "vok_ids.h"
#include "KnobBatchProcessor.h"
#include "net/SimDeviceControl.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace qvkbench
{
namespace
{
// A change that finds the sender idle leaves at once; one that follows closely waits for the 5 ms
// between requests.
constexpr MedianAndP99Goals loneChangeGoals { "<1", "<6" }, pacedChangeGoals { "<6", "<10" };

// One knob change at a time, each a random 1 to maxPauseMs after the device answered the one before:
// the time from the change to the device having read the request that carries it. Pauses shorter
// than the 5 ms between requests show what the pacing costs a change that follows closely.
int measureSenderAlone (int maxPauseMs, const char* what, const char* name, MedianAndP99Goals goals)
{
    constexpr int warmUpChanges = 20, measuredChanges = 1000, parameters = 7;

    const SimDeviceControl device (0);
    KnobBatchProcessor sender;
    DeviceLogTail log (device.logPath());
    juce::Random random (20240607);
    std::vector<double> latencies;

    for (int i = 0; i < warmUpChanges + measuredChanges; ++i)
    {
        pumpFor (1 + random.nextInt (maxPauseMs));

        const int id = 1 + i % parameters;
        const auto value = static_cast<float> (i % 250) + 0.25f;
        const auto path = knobRequestPath (id, value);

        const auto changedAt = monotonicMs();
        sender.parameterChanged (juce::String (id), value, device.ip(), device.httpPort());

        // Waiting for the answer as well leaves the sender idle for the next change.
        DeviceRead read;
        pumpUntil ([&] { return readFromLog (log, path, read); }, 3000);

        if (! read.answered || std::isnan (read.readAt))
        {
            std::fprintf (stderr, "change %d (%s) never reached the device\n", i, path.c_str());
            return 1;
        }

        if (i >= warmUpChanges)
            latencies.push_back (read.readAt - changedAt);
    }

    std::printf ("knob change -> request read by the device (the sender alone, %d changes one at a time, %s)\n",
                 measuredChanges, what);
    const auto latency = summarize (latencies);
    std::printf ("  %s\n", describe (latency, "ms").c_str());
    printMedianAndP99 (
        name, std::string ("knob -> device, sender alone, changes 1-") + std::to_string (maxPauseMs) + " ms apart",
        latency, "ms", goals);
    return 0;
}

// A host's change on a thread of the host's own, through the processor paired with the device, the
// way automation reaches it: each change a random 20 to 60 ms after the one before, so every change
// is a lone one.
int measureThroughProcessor()
{
    constexpr int warmUpChanges = 10, measuredChanges = 200;
    constexpr int sizeKnob = 3;

    auto processor = std::make_unique<VOK::PluginProcessor>();
    const SimDeviceControl device (0);

    // Local changes go out only once the device's own values have been taken.
    if (! pumpUntil (
            [&] { return isPairedWith (*processor, device) && ! stateFlag (*processor, VOK::IDs::PLUGIN_INIT); },
            15000))
    {
        std::fprintf (stderr, "not linked to the device within 15 s\n");
        return 1;
    }

    auto* parameter = processor->apvts.getParameter (juce::String (sizeKnob));
    DeviceLogTail log (device.logPath());
    juce::Random random (20240611);
    std::vector<double> latencies;

    for (int i = 0; i < warmUpChanges + measuredChanges; ++i)
    {
        pumpFor (20 + random.nextInt (40));

        // Steps of 0.5 are exact both normalised (over 0..255) and as the device's value text.
        const auto value = static_cast<float> (1 + i % 500) * 0.5f;
        const auto path = knobRequestPath (sizeKnob, value);
        std::atomic<double> changedAt { 0.0 };

        std::thread host ([&] {
            changedAt = monotonicMs();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        });
        host.join();

        DeviceRead read;
        pumpUntil ([&] { return readFromLog (log, path, read); }, 3000);

        if (! read.answered || std::isnan (read.readAt))
        {
            std::fprintf (stderr, "host change %d (%s) never reached the device\n", i, path.c_str());
            return 1;
        }

        if (i >= warmUpChanges)
            latencies.push_back (read.readAt - changedAt.load());
    }

    std::printf (
        "host change of a parameter -> request read by the device (through the paired processor, %d lone changes)\n",
        measuredChanges);
    const auto latency = summarize (latencies);
    std::printf ("  %s\n", describe (latency, "ms").c_str());
    printMedianAndP99 ("latency.host", "host change -> device, through the processor", latency, "ms", loneChangeGoals,
                       "latency.sender.loose");
    return 0;
}
} // namespace

int benchKnobLatency()
{
    // Changes that follow each other within the 5 ms between requests wait for it.
    if (const auto failed = measureSenderAlone (5, "each 1 to 5 ms after the answer to the one before",
                                                "latency.sender.close", pacedChangeGoals))
        return failed;

    if (const auto failed = measureSenderAlone (50, "each 1 to 50 ms after the answer to the one before",
                                                "latency.sender.loose", loneChangeGoals))
        return failed;

    return measureThroughProcessor();
}
} // namespace qvkbench
