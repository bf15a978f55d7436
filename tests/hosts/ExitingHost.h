// SPDX-License-Identifier: GPL-3.0-or-later
//
// Hosts that quit with the plug-in still loaded, run as child processes: the host program marks
// the moment its exit starts, and the test times the exit from there. Loading the plug-in and
// opening its editor come before that mark, so a busy machine that slows them does not count
// against the exit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qvkhost
{
// In the host program, just before it returns from main or calls exit: writes the mark to
// standard output, with the time on the system's monotonic clock, which every process shares.
void markExitStart();

struct ExitingHostEnd
{
    bool reachedExit = false;              // the host marked its exit start
    bool ended = false;                    // false: still running at its deadline, and killed
    int exitCode = -1;                     // when it exited
    int signal = 0;                        // when a signal ended it
    std::chrono::milliseconds exitTook {}; // from the mark to the end
    std::string output;                    // standard output and standard error together
};

enum class LeakCheck
{
    kept,
    off // for a host that drops what it leaves behind: in a sanitizer build that would count as a leak
};

// Runs the host (program and arguments), collecting its output, and waits up to setUpDeadline for
// the exit mark and from there up to exitDeadline for the end; a host that misses either is killed.
ExitingHostEnd runExitingHost (const std::vector<std::string>& arguments, std::chrono::milliseconds setUpDeadline,
                               std::chrono::milliseconds exitDeadline, LeakCheck leakCheck = LeakCheck::kept);
} // namespace qvkhost
