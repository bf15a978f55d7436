/*
 * Drives the link's knob sender with a steady stream of parameter changes from a second thread
 * while the message loop runs on this one, then reads the simulated device's log to see how those
 * changes were batched into "/knob?" requests. The producer thread calls parameterChanged on a
 * fixed schedule, and the message loop keeps sampling resident memory until the thread raises a
 * shared atomic flag. Afterwards the device's knobs are polled until they hold the last value sent
 * for every parameter. Request start times are then turned into gaps, per-period averages and a
 * sliding-window maximum, and reported.
 */
#include "bench/BenchSupport.h"

#include "KnobBatchProcessor.h"
#include "net/SimDeviceControl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <time.h>

namespace qvkbench
{
namespace
{
constexpr int changesPerSecond = 2000, burstSeconds = 5, parameters = 7, flushPeriodMs = 5;
constexpr int totalChanges = changesPerSecond * burstSeconds;

// Gives each change a value from 0.0 to 254.9 in steps of 0.1: for change 200, 2600 % 2550 = 50,
// so 5.0.
float valueOfChange (int change)
{
    return static_cast<float> ((change * 13) % 2550) / 10.0f;
}

// Calls parameterChanged at a steady rate from a thread of its own, as a host's automation does.
void changeSteadily (KnobBatchProcessor& sender, const SimDeviceControl& device)
{
    // Each wake-up is an absolute deadline one step after the last one, so time lost in a call
    // does not push later changes back and the rate stays at changesPerSecond.
    timespec next {};
    clock_gettime (CLOCK_MONOTONIC, &next);
    // 1,000,000,000 / 2000 = 500,000 ns between changes.
    constexpr long stepNs = 1000000000L / changesPerSecond;

    for (int change = 0; change < totalChanges; ++change)
    {
        next.tv_nsec += stepNs;
        // Carries whole seconds out of tv_nsec so the timespec stays normalised, as
        // clock_nanosleep requires.
        next.tv_sec += next.tv_nsec / 1000000000L;
        next.tv_nsec %= 1000000000L;
        clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);

        // Parameter ids cycle 1 to parameters, so consecutive changes touch different parameters.
        sender.parameterChanged (juce::String (1 + change % parameters), valueOfChange (change), device.ip(),
                                 device.httpPort());
    }
}

bool deviceHolds (const SimDeviceControl& device, const std::map<int, float>& values)
{
    // Knobs are indexed by the parameter id itself. An id past the end of the device's list counts
    // as not held rather than being read out of range.
    const auto knobs = device.knobs();
    return std::all_of (values.begin(), values.end(), [&] (const auto& entry) {
        const auto index = static_cast<size_t> (entry.first);
        return index < knobs.size() && std::abs (knobs[index] - entry.second) < 1.0e-3;
    });
}

// The most request starts that fall into any one window of the given length.
int mostStartsInAnyWindow (const std::vector<double>& sortedStarts, double windowMs)
{
    // Slides a window over the sorted starts. The start at first moves up until it lies less than
    // windowMs before the start at last. With starts 0, 3, 5, 9 and a 5 ms window, 0 and 5 are
    // never counted together, so the answer is 2. An empty list gives 0.
    int most = 0;

    for (size_t first = 0, last = 0; last < sortedStarts.size(); ++last)
    {
        while (sortedStarts[last] - sortedStarts[first] >= windowMs)
            ++first;

        most = std::max (most, static_cast<int> (last - first + 1));
    }

    return most;
}
} // namespace

// 2,000 changes a second for five seconds: how the sender batches them, what the device ends on,
// and whether memory stays flat.
int benchKnobBurst()
{
    const SimDeviceControl device (0);
    KnobBatchProcessor sender;
    DeviceLogTail log (device.logPath());

    // One change ahead of the burst, so first-use allocations do not count as growth.
    sender.parameterChanged ("1", 0.0f, device.ip(), device.httpPort());
    // Lets the warm-up request go out, and reading the log here drops its lines so only the
    // burst's requests are counted.
    pumpFor (200);
    log.newLines();

    const auto residentBefore = residentKiB();
    long residentPeak = residentBefore;
    std::atomic<bool> burstOver { false };
    const auto burstStart = monotonicMs();

    std::thread producer ([&] {
        changeSteadily (sender, device);
        burstOver = true;
    });
    pumpUntil (
        [&] {
            // Sampled on the message thread each time the predicate runs, so the peak is only as
            // fine as the pump's polling.
            residentPeak = std::max (residentPeak, residentKiB());
            return burstOver.load();
        },
        (burstSeconds + 10) * 1000);
    producer.join();
    const auto burstMs = monotonicMs() - burstStart;

    std::map<int, float> lastValues;
    // The last parameters changes cover each id exactly once, because ids follow change %
    // parameters. For example, change 9999 gives id 3 and value 248.7.
    for (int change = totalChanges - parameters; change < totalChanges; ++change)
        lastValues[1 + change % parameters] = valueOfChange (change);

    const auto settleStart = monotonicMs();
    const bool settled = pumpUntil ([&] { return deviceHolds (device, lastValues); }, 5000);
    const auto settleMs = monotonicMs() - settleStart;
    pumpFor (100);
    const auto residentAfter = residentKiB();

    std::vector<double> starts, pairsPerRequest;

    for (const auto& line : log.newLines())
    {
        if (SimDeviceControl::jsonStringField (line, "event") != "http-request")
            continue;

        const auto path = SimDeviceControl::jsonStringField (line, "path");

        if (path.rfind ("/knob?", 0) != 0)
            continue;

        starts.push_back (SimDeviceControl::jsonNumberField (line, "mono"));
        // Counts every '/' in the path, including the leading one in "/knob?", and halves the
        // total.
        pairsPerRequest.push_back (static_cast<double> (std::count (path.begin(), path.end(), '/')) / 2.0);
    }

    std::sort (starts.begin(), starts.end());
    std::vector<double> gaps;

    for (size_t i = 1; i < starts.size(); ++i)
        gaps.push_back (starts[i] - starts[i - 1]);

    // With one request or none, no gaps exist and the span is 0.
    const auto spanMs = starts.empty() ? 0.0 : starts.back() - starts.front();
    const auto gapsUnderPeriod =
        std::count_if (gaps.begin(), gaps.end(), [] (double gap) { return gap < flushPeriodMs; });

    std::printf ("burst: %d changes of %d parameters at %d per second from a thread of their own (took %.0f ms)\n",
                 totalChanges, parameters, changesPerSecond, burstMs);
    std::printf ("  requests %zu, %.1f changes per request, %.2f pairs per request\n", starts.size(),
                 static_cast<double> (totalChanges) / static_cast<double> (std::max<size_t> (1, starts.size())),
                 summarize (pairsPerRequest).mean);
    // Divides the request count by the number of flush periods the requests spanned, at least one.
    // For example, 1000 requests over 5000 ms gives 1000 / 1000 = 1.0.
    const auto perPeriod = static_cast<double> (starts.size()) / std::max (1.0, spanMs / flushPeriodMs);
    const auto mostInAnyPeriod = mostStartsInAnyWindow (starts, flushPeriodMs);
    std::printf ("  requests per %d ms flush period: %.3f on average, at most %d in any %d ms window\n", flushPeriodMs,
                 perPeriod, mostInAnyPeriod, flushPeriodMs);
    std::printf ("  gap between request starts: %s\n", describe (summarize (gaps), "ms").c_str());
    std::printf ("  gaps shorter than %d ms: %ld of %zu\n", flushPeriodMs, static_cast<long> (gapsUnderPeriod),
                 gaps.size());
    std::printf ("  device on the last value of every parameter: %s (%.0f ms after the burst)\n",
                 settled ? "yes" : "NO", settleMs);
    std::printf ("  resident memory: %ld KiB before, %ld KiB peak, %ld KiB after (%+ld KiB)\n", residentBefore,
                 residentPeak, residentAfter, residentAfter - residentBefore);

    // Read at the device, so the times carry its receive jitter: under load a request read late can
    // sit within 5 ms of the next one although they left 5 ms apart.
    printResult (
        { "burst.per_5ms", perPeriod, "requests", "<=1", "burst 2,000 changes/s: requests per 5 ms, average" });
    printResult ({ "burst.most_in_5ms", static_cast<double> (mostInAnyPeriod), "requests", "<=1",
                   "burst 2,000 changes/s: most requests in any 5 ms, as the device read them" });
    printResult ({ "burst.settle", settleMs, "ms", "-", "burst: device on every last value after" });
    printResult ({ "burst.rss_growth", static_cast<double> (residentAfter - residentBefore), "KiB", "-",
                   "burst: resident memory growth" });
    // Only the device failing to reach the last values fails the run; the batching and memory
    // figures are reported, not checked.
    return settled ? 0 : 1;
}
} // namespace qvkbench
