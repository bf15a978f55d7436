#include "bench/BenchSupport.h"
#include "bench/ProcessorProbes.h"

#include "net/SimDeviceControl.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace qvkbench
{
namespace
{
constexpr int settleMs = 3000, processorMs = 30000;

// Of one core, for the link's own work.
constexpr double linkGoalPercent = 1.0;

// How often the device streamed since the log was opened.
void printStreamDuring (DeviceLogTail& log)
{
    std::vector<double> sentAt;

    for (const auto& line : log.newLines())
        if (SimDeviceControl::jsonStringField (line, "event") == "udp-send"
            && SimDeviceControl::jsonStringField (line, "socket") == "stream")
            sentAt.push_back (SimDeviceControl::jsonNumberField (line, "mono"));

    const auto interval =
        sentAt.size() > 1 ? (sentAt.back() - sentAt.front()) / static_cast<double> (sentAt.size() - 1) : 0.0;
    std::printf ("  meanwhile the device sent %zu state datagrams (one every %.0f ms)\n", sentAt.size(), interval);
}
} // namespace

// The link's own CPU use while idle: the processor without a window or an audio device, on the
// message loop as a host runs it, paired with a streaming device or, without one, searching. Nothing
// changes here, so the knob sender's thread should not wake at all.
int benchIdleCost()
{
    auto processor = std::make_unique<VOK::PluginProcessor>();
    std::optional<SimDeviceControl> device;

    if (SimDeviceControl::deviceCount() > 0)
    {
        device.emplace (0);

        if (! pumpUntil ([&] { return isPairedWith (*processor, *device); }, 10000))
        {
            std::fprintf (stderr, "not linked to the device within 10 s\n");
            return 1;
        }
    }

    runMessageLoopFor (settleMs);
    std::optional<DeviceLogTail> log;

    if (device)
        log.emplace (device->logPath());

    std::printf ("idle cost of the link alone: the processor without a window, %s\n",
                 device ? "paired with a streaming device" : "no device: searching");

    const auto use = measureCpuOver (processorMs);
    printCpuUse ("as it runs", use);
    printResult ({ device ? "idle.link.paired" : "idle.link.searching", use.processPercent, "%core",
                   under (linkGoalPercent),
                   device ? "idle CPU, link alone, paired" : "idle CPU, link alone, no device (searching)" });

    if (device)
    {
        printStreamDuring (*log);
        std::printf ("  still linked at the end: %s\n", isPairedWith (*processor, *device) ? "yes" : "NO");
    }

    return 0;
}
} // namespace qvkbench
