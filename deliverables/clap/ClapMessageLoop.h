// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClapAbi.h"

#include <memory>

namespace qvkclap
{
// Keeps JUCE's message loop running for one plug-in instance.
//
// The first instance in a process sets JUCE up and the last one tears it down, both on the host's
// main thread. When that first instance's host offers timers and file-descriptor watching, the
// host's main thread is JUCE's message thread: every instance whose host offers both registers a
// timer and JUCE's file descriptors with it, and the host's calls of on_timer and on_fd run JUCE's
// messages. Otherwise a thread of the plug-in's own runs them, and calls from the host that touch
// JUCE's components take the message manager's lock first.
//
// All members: the host's main thread.
class MessageLoopUser
{
public:
    explicit MessageLoopUser (const clapabi::clap_host& host);
    ~MessageLoopUser();

    MessageLoopUser (const MessageLoopUser&) = delete;
    MessageLoopUser& operator= (const MessageLoopUser&) = delete;

    // What the plug-in's timer-support and posix-fd-support extensions forward. They do nothing
    // when the plug-in's own thread runs the loop.
    static void onTimer();
    static void onFd (int fd);

    class HostRegistrations;

private:
    std::unique_ptr<HostRegistrations> registrations;
};
} // namespace qvkclap
