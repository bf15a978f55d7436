// SPDX-License-Identifier: GPL-3.0-or-later
//
// Test-side handle on one simulated QVK device started by tests/net/testnet.py.
// Reads the QVK_DEV<i>_* variables the runner sets, sends control commands
// over the device's Unix socket and reads the device's JSON-lines log.
// Plain POSIX and C++17, so tests can use it without JUCE.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class SimDeviceControl
{
public:
    /** Number of devices the runner started (QVK_TESTNET_DEVICES, 0 if unset). */
    static int deviceCount();

    /** Throws std::runtime_error if the runner did not describe device `index`. */
    explicit SimDeviceControl (int index);

    /** Sends one command line, returns the reply line without its newline
        (it starts with "ok" or "error"). Throws std::runtime_error when the
        device does not answer before the deadline. */
    std::string command (const std::string& line,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds (3000)) const;

    /** All complete lines of the device's log, one JSON object each. */
    std::vector<std::string> readLog() const;

    /** Paths of the HTTP requests the device logged whose path starts with
        `pathPrefix`, oldest first (e.g. "/knob?" finds all knob requests). */
    std::vector<std::string> httpRequestPaths (const std::string& pathPrefix) const;

    std::size_t countHttpRequests (const std::string& pathPrefix) const;

    /** Whether a TCP connection attempt from the calling process's network namespace to the
        device's HTTP port is still waiting for an answer (SYN_SENT in /proc/net/tcp): with the
        device's drop-syn fault on, a client stuck in its connect. */
    bool connectionAttemptPending() const;

    /** The device's eight knob values as it reports them ("get knobs"), index = knob number;
        empty when the device does not answer with them. */
    std::vector<double> knobs() const;

    const std::string& ip() const { return ip_; }
    const std::string& serial() const { return serial_; }
    int httpPort() const { return httpPort_; }
    int streamPort() const { return streamPort_; }
    const std::string& controlPath() const { return controlPath_; }
    const std::string& logPath() const { return logPath_; }
    const std::string& netns() const { return netns_; }
    const std::string& ifname() const { return ifname_; }

    /** The string value of "key" in one log line (JSON escapes \" \\ \/ undone),
        or an empty string if the line has no such key. */
    static std::string jsonStringField (const std::string& line, const std::string& key);

    /** The number value of "key" in one log line, or NaN if the line has no such key. */
    static double jsonNumberField (const std::string& line, const std::string& key);

private:
    std::string ip_, serial_, controlPath_, logPath_, netns_, ifname_;
    int httpPort_ = 0;
    int streamPort_ = 0;
};
