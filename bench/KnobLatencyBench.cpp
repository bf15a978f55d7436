#include "bench/BenchSupport.h"

#include "link/KnobBatchProcessor.h"
#include "net/SimDeviceControl.h"

#include <cmath>
#include <cstdio>

namespace qvkbench
{
// One knob change at a time, each at a random point of the sender's 5 ms flush period: the time from
// the change to the device having read the request that carries it.
int benchKnobLatency()
{
    constexpr int warmUpChanges = 20, measuredChanges = 1000, parameters = 7;

    const SimDeviceControl device (0);
    KnobBatchProcessor sender;
    DeviceLogTail log (device.logPath());
    juce::Random random (20240607);
    std::vector<double> latencies;

    for (int i = 0; i < warmUpChanges + measuredChanges; ++i)
    {
        pumpFor (1 + random.nextInt (5));

        // Every change makes a request path of its own, so its record in the log is unambiguous.
        const int id = 1 + i % parameters;
        const auto value = static_cast<float> (i % 250) + 0.25f;
        const auto path = "/knob?" + std::to_string (id) + "/" + KnobBatchProcessor::valueText (value).toStdString();

        const auto changedAt = monotonicMs();
        sender.parameterChanged (juce::String (id), value, device.ip(), device.httpPort());

        double readAt = std::nan ("");
        bool answered = false;

        // Waiting for the answer as well leaves the sender idle for the next change.
        pumpUntil ([&]
        {
            for (const auto& line : log.newLines())
            {
                if (textField (line, "path") != path)
                    continue;

                const auto event = textField (line, "event");

                if (event == "http-request")
                    readAt = numberField (line, "mono");
                else if (event == "http-response")
                    answered = true;
            }

            return answered;
        }, 3000);

        if (! answered || std::isnan (readAt))
        {
            std::fprintf (stderr, "change %d (%s) never reached the device\n", i, path.c_str());
            return 1;
        }

        if (i >= warmUpChanges)
            latencies.push_back (readAt - changedAt);
    }

    std::printf ("knob change -> request read by the device (1 device, %d changes, one at a time)\n", measuredChanges);
    std::printf ("  %s\n", describe (summarize (latencies), "ms").c_str());
    return 0;
}
} // namespace qvkbench
