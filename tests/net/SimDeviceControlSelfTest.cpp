// SPDX-License-Identifier: GPL-3.0-or-later
//
// Checks SimDeviceControl against a running simulated device; started by
// tests/net/test_testnet.py through `testnet.py run --devices 1 -- <this>`.
// Exit code 0 on success, 1 with a message on the first failed check.
#include "SimDeviceControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <stdexcept>

namespace
{
// Throwing rather than returning makes the first failed check end runChecks, and main prints its
// message.
void check (bool condition, const std::string& what)
{
    if (! condition)
        throw std::runtime_error ("check failed: " + what);
}

// Sends one GET and reads until the device closes the connection.
std::string httpGet (const SimDeviceControl& device, const std::string& path)
{
    // Each request uses a fresh connection; the three-second receive timeout makes recv fail if
    // the device keeps the connection open without answering further, which ends the read loop
    // with whatever has arrived.
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    check (fd >= 0, "tcp socket");
    timeval timeout { 3, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (device.httpPort()));
    ::inet_pton (AF_INET, device.ip().c_str(), &address.sin_addr);
    std::string answer;
    // A failed connect leaves the answer empty, which fails any check on the status line.
    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
    {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + device.ip() + "\r\n\r\n";
        ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[1024];
        for (ssize_t n; (n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
            answer.append (buffer, static_cast<std::size_t> (n));
    }
    ::close (fd);
    return answer;
}

void runChecks()
{
    check (SimDeviceControl::deviceCount() == 1, "QVK_TESTNET_DEVICES is 1");
    const SimDeviceControl device (0);

    // rfind at position 0 only looks for the text at the start, so this tests that the reply
    // begins with "ok" followed by the serial.
    check (device.command ("ping").rfind ("ok " + device.serial(), 0) == 0, "ping names the serial");
    check (device.command ("set knob 3 127.5") == "ok knob 3=127.5", "set knob");
    // Knob 3 shows up fourth in the reply because the values are listed by knob number starting at
    // 0.
    check (device.command ("get knobs") == "ok 0 0 0 127.5 0 0 0 0", "get knobs");
    check (device.command ("no-such-command").rfind ("error", 0) == 0, "unknown command is an error");

    // The knob request moves knob 1 to 5, which the later "get knobs" check confirms; the /dinfo
    // request only gives the log a second path.
    check (httpGet (device, "/knob?1/5").rfind ("HTTP/1.1 200", 0) == 0, "knob request answered");
    httpGet (device, "/dinfo");
    check (device.countHttpRequests ("/knob?") == 1, "one knob request logged");
    // Exactly two entries under "/" hold only if the device logged no other HTTP request before
    // these checks.
    check (device.httpRequestPaths ("/").size() == 2, "two requests logged");
    check (device.httpRequestPaths ("/knob?").front() == "/knob?1/5", "knob path logged verbatim");
    check (device.command ("get knobs") == "ok 0 5 0 127.5 0 0 0 0", "knob request applied");

    // The raw string holds the JSON escapes \" and \\, which must come back as a plain quote and a
    // plain backslash.
    check (SimDeviceControl::jsonStringField (R"({"a": "x\"y\\z", "b": "q"})", "a") == "x\"y\\z", "escapes undone");
    check (SimDeviceControl::jsonStringField (R"({"a": 1})", "b").empty(), "missing key is empty");

    bool threw = false;
    try
    {
        // With a single device started, the QVK_DEV1_ variables are absent and construction must
        // throw.
        SimDeviceControl missing (1);
    }
    catch (const std::runtime_error&)
    {
        threw = true;
    }
    check (threw, "a device the runner did not start is refused");
}
} // namespace

int main()
{
    try
    {
        runChecks();
    }
    catch (const std::exception& error)
    {
        // Any std::exception, including std::invalid_argument from a port variable that is not a
        // number, ends up here and gives exit code 1.
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
