/*
 * Reads a simulated device's log incrementally to find when it read and answered a request,
 * reduces timing lists to nearest-rank summaries, and prints them as RESULT lines. It also reads
 * this process's memory, CPU time and per-thread scheduler figures from /proc. measureCpuOver
 * takes these figures on both sides of a message-loop run, and runBenchMode sets up the JUCE
 * initialiser around the mode it dispatches. DeviceLogTail keeps a byte offset and an unfinished
 * line between calls, so each record reaches readFromLog once.
 */
#include "bench/BenchSupport.h"

#include "KnobBatchProcessor.h"
#include "net/SimDeviceControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <numeric>
#include <sstream>
#include <unistd.h>

namespace qvkbench
{
DeviceLogTail::DeviceLogTail (std::string logPath) : path (std::move (logPath))
{
    std::ifstream log (path, std::ios::binary | std::ios::ate);
    // Starting at the file's current end means nothing the device logged before construction is
    // ever returned; a missing file starts at 0.
    offset = log ? static_cast<long long> (log.tellg()) : 0;
}

std::vector<std::string> DeviceLogTail::newLines()
{
    std::ifstream log (path, std::ios::binary);
    // The file is reopened on each call and read from the saved offset; if it cannot be opened,
    // nothing is read and the offset stays put.
    log.seekg (offset);
    std::string fresh ((std::istreambuf_iterator<char> (log)), std::istreambuf_iterator<char>());
    offset += static_cast<long long> (fresh.size());
    partialLine += fresh;

    // Only lines that ended in a newline are complete records; the rest waits for the next call.
    std::vector<std::string> lines;
    size_t start = 0;

    // For example, with partialLine "a\nb\nc" this yields "a" and "b", leaves start at 4, and the
    // erase below keeps "c" for the next call.
    for (auto end = partialLine.find ('\n'); end != std::string::npos; end = partialLine.find ('\n', start))
    {
        lines.push_back (partialLine.substr (start, end - start));
        start = end + 1;
    }

    partialLine.erase (0, start);
    return lines;
}

bool readFromLog (DeviceLogTail& log, const std::string& path, DeviceRead& read)
{
    // newLines consumes what it returns, so records for other paths are dropped for good; a later
    // request record overwrites readAt, and answered stays true across calls because `read`
    // belongs to the polling caller.
    for (const auto& line : log.newLines())
    {
        if (SimDeviceControl::jsonStringField (line, "path") != path)
            continue;

        const auto event = SimDeviceControl::jsonStringField (line, "event");

        if (event == "http-request")
            read.readAt = SimDeviceControl::jsonNumberField (line, "mono");
        else if (event == "http-response")
            read.answered = true;
    }

    return read.answered;
}

std::string knobRequestPath (int id, float value)
{
    // The value's text comes from KnobBatchProcessor::valueText, so the path matches what a knob
    // change sends.
    return "/knob?" + std::to_string (id) + "/" + KnobBatchProcessor::valueText (value).toStdString();
}

// Taken by value, so sorting leaves the caller's vector untouched.
Summary summarize (std::vector<double> values)
{
    Summary summary;

    // An empty input gives the all-zero Summary with count 0.
    if (values.empty())
        return summary;

    std::sort (values.begin(), values.end());
    // Nearest rank: the smallest value with at least the given share of values at or below it.
    auto percentile = [&] (double share) {
        // With 10 values, share 0.5 gives rank 5 and so values[4], and 0.99 gives ceil(9.9) = 10,
        // the maximum; the clamp keeps a rank of 0 on the first element.
        const auto rank = static_cast<size_t> (std::ceil (share * static_cast<double> (values.size())));
        return values[std::clamp<size_t> (rank, 1, values.size()) - 1];
    };

    summary.count = values.size();
    summary.min = values.front();
    summary.median = percentile (0.5);
    summary.p90 = percentile (0.9);
    summary.p99 = percentile (0.99);
    summary.max = values.back();
    summary.mean = std::accumulate (values.begin(), values.end(), 0.0) / static_cast<double> (values.size());
    return summary;
}

std::string describe (const Summary& s, const char* unit)
{
    char text[256];
    // snprintf truncates anything past the buffer rather than overrunning it.
    std::snprintf (text, sizeof (text),
                   "median %.2f %s  p90 %.2f %s  p99 %.2f %s  (min %.2f, mean %.2f, max %.2f %s; n = %zu)", s.median,
                   unit, s.p90, unit, s.p99, unit, s.min, s.mean, s.max, unit, s.count);
    return text;
}

std::string describeMedianMax (const Summary& s, const char* unit)
{
    char text[160];
    std::snprintf (text, sizeof (text), "median %.0f %s  max %.0f %s  (min %.0f %s; n = %zu)", s.median, unit, s.max,
                   unit, s.min, unit, s.count);
    return text;
}

long residentKiB()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::strtol (line.c_str() + 6, nullptr, 10);

    // -1 when the file or its VmRSS line cannot be read.
    return -1;
}

namespace
{
// The fields of a /proc stat line after the command name, which may itself hold blanks and
// parentheses: field 3 (state) comes first.
std::vector<std::string> statFieldsAfterName (const std::string& path)
{
    std::ifstream file (path);
    std::string line;
    std::getline (file, line);
    // The last ')' is taken, since the name itself may hold one; with none, there are no fields.
    const auto nameEnd = line.rfind (')');
    std::istringstream rest (nameEnd == std::string::npos ? std::string() : line.substr (nameEnd + 1));
    std::vector<std::string> fields;

    for (std::string field; rest >> field;)
        fields.push_back (field);

    return fields;
}

std::string firstLine (const std::string& path)
{
    std::ifstream file (path);
    std::string line;
    std::getline (file, line);
    return line;
}
} // namespace

double processCpuMs()
{
    // utime and stime are fields 14 and 15 of the line, so 11 and 12 after the state.
    const auto fields = statFieldsAfterName ("/proc/self/stat");

    // With fewer fields, NaN is returned, and it carries on into any percentage computed from it.
    if (fields.size() < 13)
        return std::nan ("");

    const auto ticks = std::strtod (fields[11].c_str(), nullptr) + std::strtod (fields[12].c_str(), nullptr);
    // utime and stime are in clock ticks; sysconf gives ticks per second.
    return ticks * 1000.0 / static_cast<double> (sysconf (_SC_CLK_TCK));
}

std::map<int, ThreadCpu> threadCpuTimes()
{
    std::map<int, ThreadCpu> threads;
    DIR* tasks = opendir ("/proc/self/task");

    if (tasks == nullptr)
        return threads;

    while (const auto* entry = readdir (tasks))
    {
        // "." and ".." give 0 from atoi and are skipped.
        const int tid = std::atoi (entry->d_name);

        if (tid <= 0)
            continue;

        // schedstat: nanoseconds on a CPU, nanoseconds waiting for one, times put on one.
        const auto folder = std::string ("/proc/self/task/") + entry->d_name + "/";
        std::istringstream schedstat (firstLine (folder + "schedstat"));
        double nanoseconds = 0, waitedNanoseconds = 0;
        long long runs = 0;
        // If the thread ends before its files are read, the stream is empty and the figures stay
        // 0.
        schedstat >> nanoseconds >> waitedNanoseconds >> runs;
        threads[tid] = { firstLine (folder + "comm"), nanoseconds / 1.0e6, runs };
    }

    closedir (tasks);
    return threads;
}

CpuUse measureCpuOver (int durationMs)
{
    const auto threadsBefore = threadCpuTimes();
    const auto cpuBefore = processCpuMs();
    const auto startMs = monotonicMs();

    runMessageLoopFor (durationMs);

    const auto wallMs = monotonicMs() - startMs;
    CpuUse use;
    use.seconds = wallMs / 1000.0;
    // A share of one core: 300 ms of CPU over 30000 ms of wall time gives 1 %; several busy
    // threads can take it past 100.
    use.processPercent = 100.0 * (processCpuMs() - cpuBefore) / wallMs;

    for (const auto& [tid, thread] : threadCpuTimes())
    {
        const auto before = threadsBefore.find (tid);
        // A thread that started during the stretch counts from zero; one that ended is missing
        // from the second snapshot, so its time is lost.
        const auto earlier = before != threadsBefore.end() ? before->second : ThreadCpu {};
        // Threads with the same label are added together through +=.
        auto& share = use.byThread[threadLabel (tid, thread.name)];
        share.percent += 100.0 * (thread.cpuMs - earlier.cpuMs) / wallMs;
        // For example, 600 wake-ups over 30000 ms gives 20 a second.
        share.runsPerSecond += 1000.0 * static_cast<double> (thread.runs - earlier.runs) / wallMs;
    }

    return use;
}

void printCpuUse (const char* what, const CpuUse& use)
{
    std::printf ("  %s: %.3f %% of one core over %.0f s\n", what, use.processPercent, use.seconds);
    std::printf ("    by thread (wake-ups a second):");

    for (const auto& [label, share] : use.byThread)
        std::printf ("  %s %.3f %% (%.0f/s)", label.c_str(), share.percent, share.runsPerSecond);

    std::printf ("\n");
}

void printResult (const Result& result)
{
    std::printf ("RESULT name=%s value=%.6g unit=%s goal=%s baseline=%s what=%s\n", result.name.c_str(), result.value,
                 result.unit, result.goal.c_str(), result.baseline.c_str(), result.what.c_str());
}

void printMedianAndP99 (const std::string& name, const std::string& what, const Summary& figures, const char* unit,
                        MedianAndP99Goals goals, const std::string& baselineName)
{
    auto baseline = [&] (const char* figure) {
        // With a baseline name "x", the median row gets "@x.median"; without one, "-".
        return baselineName.empty() ? std::string ("-") : "@" + baselineName + figure;
    };
    printResult ({ name + ".median", figures.median, unit, goals.median, what + ": median", baseline (".median") });
    printResult ({ name + ".p99", figures.p99, unit, goals.p99, what + ": p99", baseline (".p99") });
}

std::string under (double limit)
{
    // under(8.0) gives "<8", since %.6g drops trailing zeros.
    return "<" + measuredBaseline (limit);
}

std::string measuredBaseline (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.6g", value);
    return text;
}

std::string threadLabel (int tid, const std::string& name)
{
    // Static, so it is read once per process.
    static const auto programName = firstLine ("/proc/self/comm");

    // On Linux, the main thread's id equals the process id.
    if (tid == getpid())
        return "message thread";

    return name == programName ? "unnamed" : name;
}
} // namespace qvkbench

namespace qvkbench
{
int runBenchMode (int argc, char** argv, std::initializer_list<BenchMode> modes, const char* usage)
{
    // Line by line, so that what a benchmark printed before it failed still reaches the log.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    // It lives until the mode returns, so every benchmark runs with JUCE set up.
    const juce::ScopedJuceInitialiser_GUI juce;
    // With no argument, the empty name matches no mode and the usage is printed.
    const char* which = argc > 1 ? argv[1] : "";

    for (const auto& mode : modes)
    {
        if (std::strcmp (which, mode.name) != 0)
            continue;

        try
        {
            // The first mode whose name matches runs, and its return value becomes the exit code;
            // only std::exception and its descendants are caught.
            return mode.run();
        }
        catch (const std::exception& error)
        {
            std::fprintf (stderr, "%s: %s\n", mode.name, error.what());
            return 1;
        }
    }

    std::fprintf (stderr, "usage: %s %s\n", argv[0], usage);
    // 2 for an unknown mode, apart from 1 for one that threw.
    return 2;
}
} // namespace qvkbench
