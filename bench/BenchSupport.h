#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <string>
#include <vector>

// What the link benchmarks share: the message loop, the clock the simulated devices log with, the
// devices' logs, and the figures.
namespace qvkbench
{
// Milliseconds of CLOCK_MONOTONIC, the clock of the devices' "mono" log field.
double monotonicMs();

// Runs the message loop the way a host's runs, asleep until a message arrives, until the condition
// holds (checked at least every millisecond) or the time is up; returns the condition.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);
void pumpFor (int durationMs);

// The lines a device appended to its log since the last call (or since construction).
class DeviceLogTail
{
public:
    explicit DeviceLogTail (std::string logPath);

    std::vector<std::string> newLines();

private:
    const std::string path;
    long long offset = 0;
    std::string partialLine;
};

// The number after "key": in a log line; NaN when there is none.
double numberField (const std::string& line, const std::string& key);

// The string after "key": in a log line; empty when there is none.
std::string textField (const std::string& line, const std::string& key);

struct Summary
{
    size_t count = 0;
    double min = 0, median = 0, p90 = 0, p99 = 0, max = 0, mean = 0;
};

Summary summarize (std::vector<double> values);

// "median 1.23  p90 ...", each figure followed by the unit.
std::string describe (const Summary& summary, const char* unit);

// The resident set size of this process.
long residentKiB();

int benchKnobLatency();
int benchKnobBurst();
int benchSweep();
} // namespace qvkbench
