// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExitingHost.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvkhost
{
namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Followed in the output by a decimal count of nanoseconds and a newline; markExitStart writes it
// and markedExitStart reads it back.
const std::string exitMark = "exit starts at monotonic ns ";

std::optional<Clock::time_point> markedExitStart (const std::string& output)
{
    const auto at = output.find (exitMark);

    // Without the newline the number may still be arriving in pieces, and strtoll would read a
    // cut-off, far earlier time.
    if (at == std::string::npos || output.find ('\n', at) == std::string::npos)
        return std::nullopt;

    return Clock::time_point (nanoseconds (std::strtoll (output.c_str() + at + exitMark.size(), nullptr, 10)));
}

// With LeakCheck::off each inherited ASAN_OPTIONS entry is dropped and one is appended that keeps
// the test's options: abort_on_error=1 becomes ASAN_OPTIONS=abort_on_error=1:detect_leaks=0, and
// with none set it is ASAN_OPTIONS=detect_leaks=0.
std::vector<std::string> childEnvironment (LeakCheck leakCheck)
{
    std::vector<std::string> environment;

    for (char** entry = environ; *entry != nullptr; ++entry)
        if (leakCheck == LeakCheck::kept || std::strncmp (*entry, "ASAN_OPTIONS=", 13) != 0)
            environment.emplace_back (*entry);

    if (leakCheck == LeakCheck::off)
    {
        const char* asanOptions = std::getenv ("ASAN_OPTIONS");
        environment.push_back (std::string ("ASAN_OPTIONS=")
                               + (asanOptions != nullptr ? std::string (asanOptions) + ":" : "") + "detect_leaks=0");
    }

    return environment;
}

// Builds the null-terminated array posix_spawn expects. The pointers point into texts, which must
// stay alive and unresized until the spawn.
std::vector<char*> pointersTo (std::vector<std::string>& texts)
{
    std::vector<char*> pointers;

    for (auto& text : texts)
        pointers.push_back (text.data());

    pointers.push_back (nullptr);
    return pointers;
}

// Takes what the child has written so far, without waiting for more.
void drain (int readEnd, std::string& output)
{
    char buffer[4096];

    // The read end is non-blocking, so this stops at end of file or when nothing is waiting; only
    // an interrupted read is retried.
    for (;;)
    {
        const auto count = read (readEnd, buffer, sizeof buffer);

        if (count > 0)
            output.append (buffer, static_cast<size_t> (count));
        else if (count < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}
} // namespace

void markExitStart()
{
    const auto now = std::chrono::duration_cast<nanoseconds> (Clock::now().time_since_epoch()).count();
    std::printf ("%s%lld\n", exitMark.c_str(), static_cast<long long> (now));
    // Flushed at once because stdout into a pipe is fully buffered, and the mark must reach the
    // parent before the exit goes on.
    std::fflush (stdout);
}

ExitingHostEnd runExitingHost (const std::vector<std::string>& arguments, milliseconds setUpDeadline,
                               milliseconds exitDeadline, LeakCheck leakCheck)
{
    auto environment = childEnvironment (leakCheck);
    auto argumentTexts = arguments;
    auto environmentPointers = pointersTo (environment);
    auto argumentPointers = pointersTo (argumentTexts);

    // Read as it comes, so that a sanitizer's report from one of the plug-in's threads is kept
    // even when the exiting thread ends the process before the report could.
    int pipeEnds[2];

    // O_CLOEXEC keeps both ends out of the child, which gets only the dup2 copies on its standard
    // output and error.
    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error ("no pipe for the host's output");

    posix_spawn_file_actions_t redirect;
    posix_spawn_file_actions_init (&redirect);
    posix_spawn_file_actions_adddup2 (&redirect, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&redirect, pipeEnds[1], STDERR_FILENO);

    const auto started = Clock::now();
    pid_t child = 0;
    const auto spawned = posix_spawn (&child, argumentPointers[0], &redirect, nullptr, argumentPointers.data(),
                                      environmentPointers.data());
    posix_spawn_file_actions_destroy (&redirect);
    // Closing the parent's write end lets reads see end of file once the child's copies are
    // closed.
    close (pipeEnds[1]);

    if (spawned != 0)
    {
        close (pipeEnds[0]);
        throw std::runtime_error ("cannot start " + arguments.front());
    }

    fcntl (pipeEnds[0], F_SETFL, O_NONBLOCK);

    ExitingHostEnd end;
    std::optional<Clock::time_point> exitStarted;
    int status = 0;

    for (;;)
    {
        drain (pipeEnds[0], end.output);

        if (! exitStarted)
            exitStarted = markedExitStart (end.output);

        if (waitpid (child, &status, WNOHANG) == child)
        {
            end.ended = true;
            break;
        }

        // Before the mark the limit is setUpDeadline from the spawn; after it, the limit is
        // exitDeadline from the marked time. A host killed here leaves ended false.
        if (Clock::now() > (exitStarted ? *exitStarted + exitDeadline : started + setUpDeadline))
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            break;
        }

        std::this_thread::sleep_for (milliseconds (5));
    }

    const auto ended = Clock::now();
    // A last drain collects what the child wrote after the previous pass, which may include the
    // mark itself.
    drain (pipeEnds[0], end.output);
    close (pipeEnds[0]);

    if (! exitStarted)
        exitStarted = markedExitStart (end.output);

    end.reachedExit = exitStarted.has_value();

    if (exitStarted)
        end.exitTook = std::chrono::duration_cast<milliseconds> (ended - *exitStarted);

    if (end.ended)
    {
        end.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        end.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }

    return end;
}
} // namespace qvkhost
