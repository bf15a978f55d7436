#pragma once

#include "support/MessagePump.h"

#include <initializer_list>
#include "support/MonotonicClock.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

// What the link benchmarks share: the message loop, the clock the simulated devices log with, the
// devices' logs, and the figures.
namespace qvkbench
{
using qvktest::monotonicMs;
using qvktest::pumpFor;
using qvktest::pumpUntil;
using qvktest::runMessageLoopFor;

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

// When the device read the request with the given path and whether it answered, from its log.
struct DeviceRead
{
    double readAt = std::nan ("");
    bool answered = false;
};

// Takes the log's new lines into `read`; true once the device has answered the request.
bool readFromLog (DeviceLogTail& log, const std::string& path, DeviceRead& read);

// The request a knob change makes: every value has a path of its own, so its record in the log is
// unambiguous.
std::string knobRequestPath (int id, float value);

struct Summary
{
    size_t count = 0;
    double min = 0, median = 0, p90 = 0, p99 = 0, max = 0, mean = 0;
};

Summary summarize (std::vector<double> values);

// "median 1.23  p90 ...", each figure followed by the unit.
std::string describe (const Summary& summary, const char* unit);

// "median 1612 ms  max 1650 ms (min ...; n = 10)", whole units: for a handful of slow events.
std::string describeMedianMax (const Summary& summary, const char* unit);

// The resident set size of this process.
long residentKiB();

// CPU time (user + system) this process has used so far, from /proc/self/stat.
double processCpuMs();

// CPU time of one thread so far, from its schedstat (nanosecond resolution, unlike /proc's stat),
// and how often it was put on a CPU: for a thread that sleeps between events, its wake-ups.
struct ThreadCpu
{
    std::string name;
    double cpuMs = 0;
    long long runs = 0;
};

// Every thread of this process alive now, by thread id.
std::map<int, ThreadCpu> threadCpuTimes();

// CPU use over a stretch of the message loop, as shares of one core: the process's and each
// thread's (threads of the same name together), with the threads' wake-ups a second.
struct CpuUse
{
    struct Share
    {
        double percent = 0, runsPerSecond = 0;
    };

    double seconds = 0, processPercent = 0;
    std::map<std::string, Share> byThread;
};

CpuUse measureCpuOver (int durationMs);

// "  what: 1.234 % of one core over 30 s" and a line with each thread's share and wake-ups.
void printCpuUse (const char* what, const CpuUse& use);

// One figure for the benchmark command's table, on a line of its own:
//   RESULT name=NAME value=NUMBER unit=UNIT goal=GOAL baseline=BASELINE what=TEXT TO THE END
// GOAL is "<N" (under N), "<=N", "A..B" (from A to B), "<=Nx" (at most N times the baseline) or
// "-" (the issues set none). BASELINE is a number measured in the same run, "@NAME" (another
// figure's value) or "-". tools/bench_table.py reads these lines into the table.
struct Result
{
    std::string name;
    double value;
    const char* unit;
    std::string goal;
    std::string what;
    std::string baseline = "-";
};

void printResult (const Result& result);

// "<N", the goal of a figure that must stay under N.
std::string under (double limit);

struct MedianAndP99Goals
{
    const char* median;
    const char* p99;
};

// The rows NAME.median and NAME.p99, each against its goal and, when a baseline's name is given,
// beside that figure's median and p99.
void printMedianAndP99 (const std::string& name, const std::string& what, const Summary& figures, const char* unit,
                        MedianAndP99Goals goals, const std::string& baselineName = {});

// A baseline measured in the same run, as printResult writes numbers.
std::string measuredBaseline (double value);

// "message thread" for the main thread, "unnamed" for one that goes by the program's name (Linux
// refuses thread names over 15 characters, the state receiver's among them), else the name.
std::string threadLabel (int tid, const std::string& name);

int benchKnobLatency();
int benchKnobBurst();
int benchSweep();
int benchStartup();
int benchHeartbeat();
int benchReceiverThroughput();
int benchIdleCost();
int benchDelete();
int benchProcessBlock();
int benchRestore();
} // namespace qvkbench

namespace qvkbench
{
// One benchmark of a program: its name on the command line and what it runs.
struct BenchMode
{
    const char* name;
    int (*run)();
};

// Runs the mode named by the first argument inside JUCE's initialiser; a mode that throws ends the
// run with its reason (a device that is not there, a processor that never links). Prints the usage
// for an unknown mode.
int runBenchMode (int argc, char** argv, std::initializer_list<BenchMode> modes, const char* usage);
} // namespace qvkbench
