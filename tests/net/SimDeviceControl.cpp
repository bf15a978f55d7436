// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimDeviceControl.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Reads one variable the runner must set; an empty value counts as unset, so both cases throw the
// same std::runtime_error naming the variable.
std::string requiredEnv (const std::string& name)
{
    const char* value = std::getenv (name.c_str());
    if (value == nullptr || *value == '\0')
        throw std::runtime_error (name + " is not set; run the test under tests/net/testnet.py run");
    return value;
}

// Closes the descriptor on every way out of command().
struct FileDescriptor
{
    // A negative value marks a descriptor that was never opened, so the destructor leaves it
    // alone.
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

int millisecondsLeft (std::chrono::steady_clock::time_point deadline)
{
    // Truncating to whole milliseconds and clamping at 0 means a deadline less than 1 ms away, or
    // already past, gives poll a zero timeout, so poll only checks readiness and returns at once.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int> (left.count()) : 0;
}

// Waits for `events` on fd until the deadline; false when time ran out.
bool waitFor (int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        pollfd entry { fd, events, 0 };
        // After EINTR the loop recomputes the time left, so a signal does not stretch the wait
        // past the deadline.
        const int ready = ::poll (&entry, 1, millisecondsLeft (deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            throw std::runtime_error (std::string ("poll: ") + std::strerror (errno));
    }
}
} // namespace

int SimDeviceControl::deviceCount()
{
    // std::atoi gives 0 for text that is not a number, the same as when the variable is unset.
    const char* value = std::getenv ("QVK_TESTNET_DEVICES");
    return value != nullptr ? std::atoi (value) : 0;
}

SimDeviceControl::SimDeviceControl (int index)
{
    // For index 2 the variables read are QVK_DEV2_IP, QVK_DEV2_SERIAL and so on, and the first one
    // missing stops construction; a port that is set but is not a number makes std::stoi throw
    // std::invalid_argument rather than std::runtime_error.
    const std::string prefix = "QVK_DEV" + std::to_string (index) + "_";
    ip_ = requiredEnv (prefix + "IP");
    serial_ = requiredEnv (prefix + "SERIAL");
    httpPort_ = std::stoi (requiredEnv (prefix + "HTTP_PORT"));
    streamPort_ = std::stoi (requiredEnv (prefix + "STREAM_PORT"));
    controlPath_ = requiredEnv (prefix + "CONTROL");
    logPath_ = requiredEnv (prefix + "LOG");
    netns_ = requiredEnv (prefix + "NETNS");
    ifname_ = requiredEnv (prefix + "IFNAME");
}

std::string SimDeviceControl::command (const std::string& line, std::chrono::milliseconds timeout) const
{
    // One deadline covers sending and waiting for the reply, so the timeout bounds the whole
    // exchange rather than each step.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    FileDescriptor socket { ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    if (socket.fd < 0)
        throw std::runtime_error (std::string ("socket: ") + std::strerror (errno));

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path needs one byte more than its length for the terminating null, which the copy below
    // includes, hence >= rather than >.
    if (controlPath_.size() >= sizeof (address.sun_path))
        throw std::runtime_error ("control path too long: " + controlPath_);
    std::memcpy (address.sun_path, controlPath_.c_str(), controlPath_.size() + 1);
    if (::connect (socket.fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        throw std::runtime_error ("connect " + controlPath_ + ": " + std::strerror (errno));

    const std::string request = line + "\n";
    for (std::size_t sent = 0; sent < request.size();)
    {
        if (! waitFor (socket.fd, POLLOUT, deadline))
            throw std::runtime_error ("timed out sending: " + line);
        // MSG_NOSIGNAL makes a peer that has gone away an EPIPE error here instead of a SIGPIPE
        // that would end the test process; a partial send or EINTR leaves sent short, and the loop
        // waits and sends the rest.
        const ssize_t n = ::send (socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR)
            throw std::runtime_error (std::string ("send: ") + std::strerror (errno));
        sent += n > 0 ? static_cast<std::size_t> (n) : 0;
    }

    std::string reply;
    // Receiving stops at the first newline, and any bytes after it in the same read are dropped by
    // the returned substring; each call opens its own connection for one command.
    while (reply.find ('\n') == std::string::npos)
    {
        if (! waitFor (socket.fd, POLLIN, deadline))
            throw std::runtime_error ("no reply before the deadline to: " + line);
        char buffer[1024];
        const ssize_t n = ::recv (socket.fd, buffer, sizeof (buffer), 0);
        // A recv of 0 means the device closed before finishing its line; without this check poll
        // would keep reporting the socket readable and the loop would spin until the deadline.
        if (n == 0)
            throw std::runtime_error ("device closed the control connection on: " + line);
        if (n < 0 && errno != EINTR)
            throw std::runtime_error (std::string ("recv: ") + std::strerror (errno));
        reply.append (buffer, n > 0 ? static_cast<std::size_t> (n) : 0);
    }
    return reply.substr (0, reply.find ('\n'));
}

std::vector<std::string> SimDeviceControl::readLog() const
{
    // A log file that does not exist yet opens as a failed stream, and the loop below then yields
    // no lines.
    std::ifstream log (logPath_, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    // getline also hands back a last line still being written; only lines
    // that ended in a newline are complete records.
    while (std::getline (log, line))
        if (! log.eof())
            lines.push_back (line);
    return lines;
}

std::vector<std::string> SimDeviceControl::httpRequestPaths (const std::string& pathPrefix) const
{
    std::vector<std::string> paths;
    for (const auto& line : readLog())
    {
        // Lines without an "event" key give an empty string and are skipped like any other event.
        if (jsonStringField (line, "event") != "http-request")
            continue;
        auto path = jsonStringField (line, "path");
        // Comparing over the prefix's length tests a starts-with match, so an empty prefix matches
        // every logged path.
        if (path.compare (0, pathPrefix.size(), pathPrefix) == 0)
            paths.push_back (std::move (path));
    }
    return paths;
}

std::size_t SimDeviceControl::countHttpRequests (const std::string& pathPrefix) const
{
    return httpRequestPaths (pathPrefix).size();
}

bool SimDeviceControl::connectionAttemptPending() const
{
    // /proc/net/tcp prints the remote end as the address's bytes in memory order read as one host
    // integer, then the port, then the state (02 = SYN_SENT).
    char wanted[32];
    // inet_addr leaves the address's bytes in network order, so reading them back as one unsigned
    // integer gives the same figure the kernel prints; the port appears as its ordinary value, and
    // %X gives the upper-case hex the table uses. Only the IPv4 table is searched.
    std::snprintf (wanted, sizeof (wanted), "%08X:%04X 02", static_cast<unsigned> (::inet_addr (ip_.c_str())),
                   static_cast<unsigned> (httpPort_));

    std::ifstream table ("/proc/net/tcp");
    std::string line;
    while (std::getline (table, line))
        if (line.find (wanted) != std::string::npos)
            return true;
    return false;
}

std::vector<double> SimDeviceControl::knobs() const
{
    // command throws on timeout, so a silent device raises an exception rather than giving an
    // empty result.
    std::istringstream reply (command ("get knobs"));
    std::string status;
    reply >> status;

    std::vector<double> values;
    // Values are read up to the first token that is not a number; a reply whose first word is not
    // "ok", such as an error, gives an empty vector.
    for (double value = 0.0; status == "ok" && reply >> value;)
        values.push_back (value);

    return values;
}

std::string SimDeviceControl::jsonStringField (const std::string& line, const std::string& key)
{
    // The marker needs exactly one space after the colon; for the line {"a": "x\"y"} and key a,
    // the loop copies x, skips the backslash before the quote, copies the quote and y, and stops
    // at the closing quote, giving x"y.
    const std::string marker = "\"" + key + "\": \"";
    const auto start = line.find (marker);
    if (start == std::string::npos)
        return {};
    std::string value;
    for (auto i = start + marker.size(); i < line.size() && line[i] != '"'; ++i)
    {
        if (line[i] == '\\' && i + 1 < line.size() && std::strchr ("\"\\/", line[i + 1]) != nullptr)
            ++i;
        value += line[i];
    }
    return value;
}

double SimDeviceControl::jsonNumberField (const std::string& line, const std::string& key)
{
    const std::string marker = "\"" + key + "\": ";
    const auto at = line.find (marker);
    // std::strtod returns 0 when the key is followed by something other than a number, so only a
    // missing key gives NaN.
    return at == std::string::npos ? std::nan ("") : std::strtod (line.c_str() + at + marker.size(), nullptr);
}
