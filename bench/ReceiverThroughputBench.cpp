#include "bench/BenchSupport.h"
#include "bench/ProcessorProbes.h"

#include "vok_ids.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace qvkbench
{
namespace IDs = VOK::IDs;

namespace
{
constexpr int stepMs = 2000;
constexpr int firstRate = 500, mostDoublings = 11, refinements = 3;

// One sending thread tops out near 40,000 datagrams a second through the test network's veth pairs
// and bridge, below what the receiver takes; several together reach past it.
constexpr int senderThreads = 4;
constexpr char senderThreadName[] = "qvk-sender";

// A text applied later than this after it was sent means the receiver is falling behind.
constexpr double lateAfterMs = 100.0;

// The step's texts are all in once none has arrived for this long.
constexpr double quietAfterMs = 300.0;

// A UDP socket made in the device's network namespace and connected to the plug-in side: what it
// sends comes from the device's address, the only one the receiver accepts. The calling thread
// returns to its own namespace; the socket stays where it was made.
int socketFromDevice (const SimDeviceControl& device, const std::string& toAddress, int toPort)
{
    const int home = open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open (("/run/netns/" + device.netns()).c_str(), O_RDONLY | O_CLOEXEC);

    if (home < 0 || target < 0 || setns (target, CLONE_NEWNET) != 0)
        throw std::runtime_error (std::string ("cannot enter the device's network namespace: ")
                                  + std::strerror (errno));

    const int sender = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool backHome = setns (home, CLONE_NEWNET) == 0;
    close (home);
    close (target);

    if (! backHome)
        throw std::runtime_error ("cannot return to the plug-in side's network namespace");

    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons (static_cast<uint16_t> (toPort));

    if (sender < 0 || inet_pton (AF_INET, toAddress.c_str(), &to.sin_addr) != 1
        || connect (sender, reinterpret_cast<const sockaddr*> (&to), sizeof (to)) != 0)
        throw std::runtime_error (std::string ("cannot make the device-side socket: ") + std::strerror (errno));

    return sender;
}

// A state datagram in the device's format; knobs 1 to 3 spell the sequence number in base 256,
// so every datagram is a new text.
std::string stateDatagram (int sequence)
{
    char text[256];
    std::snprintf (
        text, sizeof (text),
        "{\"knobs\": [[0,0,0,0,0],[%d,0,0,0,0],[%d,0,0,0,0],[%d,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0],[0,0,0,0,0]], \"comp\": 0}",
        sequence % 256, (sequence / 256) % 256, sequence / 65536);
    return text;
}

// The sequence number of a knobs text the receiver made of one of stateDatagram's datagrams.
int sequenceOfKnobsText (const juce::String& text)
{
    int low = 0, middle = 0, high = 0;

    if (std::sscanf (text.toRawUTF8(), "{\"knobs\": [[0,0,0,0,0],[%d,0,0,0,0],[%d,0,0,0,0],[%d,", &low, &middle, &high)
        != 3)
        return -1;

    return low + 256 * middle + 65536 * high;
}

// UDP counters of this network namespace (the plug-in side's), from /proc/net/snmp.
struct UdpCounters
{
    long long delivered = 0, socketDrops = 0;
};

UdpCounters readUdpCounters()
{
    std::ifstream snmp ("/proc/net/snmp");
    std::string names, values;

    for (std::string line; std::getline (snmp, line);)
    {
        if (line.rfind ("Udp: ", 0) != 0)
            continue;

        if (names.empty())
            names = line;
        else
            values = line;
    }

    std::istringstream nameStream (names), valueStream (values);
    UdpCounters counters;

    for (std::string name, value; nameStream >> name && valueStream >> value;)
    {
        if (name == "InDatagrams")
            counters.delivered = std::atoll (value.c_str());
        else if (name == "RcvbufErrors")
            counters.socketDrops = std::atoll (value.c_str());
    }

    return counters;
}

// One step of the measurement: its datagrams by sequence number - firstSequence.
struct Step
{
    Step (int rateToUse, int first)
        : rate (rateToUse),
          firstSequence (first),
          count (static_cast<int> (static_cast<long long> (rateToUse) * stepMs / 1000)),
          sentAt (static_cast<size_t> (count), std::nan ("")),
          appliedAt (static_cast<size_t> (count), std::nan (""))
    {
    }

    const int rate, firstSequence, count;
    std::vector<double> sentAt, appliedAt;
    int applied = 0;
};

// Notes on the message thread when each text of the running step reached UDP_JSON_DATA_KNOBS.
class AppliedTexts : private juce::ValueTree::Listener
{
public:
    explicit AppliedTexts (juce::ValueTree stateToWatch) : state (std::move (stateToWatch))
    {
        state.addListener (this);
    }
    ~AppliedTexts() override { state.removeListener (this); }

    void watch (Step* stepToFill) { step = stepToFill; }
    double lastArrivalMs() const { return lastArrival; }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property != IDs::UDP_JSON_DATA_KNOBS || tree != state || step == nullptr)
            return;

        lastArrival = monotonicMs();
        const auto index = sequenceOfKnobsText (tree[property].toString()) - step->firstSequence;

        if (index >= 0 && index < step->count && std::isnan (step->appliedAt[static_cast<size_t> (index)]))
        {
            step->appliedAt[static_cast<size_t> (index)] = lastArrival;
            ++step->applied;
        }
    }

    juce::ValueTree state;
    Step* step = nullptr;
    double lastArrival = 0.0;
};

// Sends every senderCount-th datagram of the step from `first` on, each at its due time from the
// step's start, so the senders together send at the step's rate.
void sendSteadily (int sender, Step& step, long long startNs, int first, int senderCount)
{
    pthread_setname_np (pthread_self(), senderThreadName);

    for (int i = first; i < step.count; i += senderCount)
    {
        const auto dueNs = startNs + static_cast<long long> (i) * 1000000000LL / step.rate;
        const timespec due { static_cast<time_t> (dueNs / 1000000000LL), static_cast<long> (dueNs % 1000000000LL) };
        clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);

        const auto datagram = stateDatagram (step.firstSequence + i);

        if (send (sender, datagram.data(), datagram.size(), 0) == static_cast<ssize_t> (datagram.size()))
            step.sentAt[static_cast<size_t> (i)] = monotonicMs();
    }
}

// The share of one core the message thread and the receiver's thread used while the step was sent.
struct ThreadLoad
{
    double messagePercent = 0, receiverPercent = 0;
};

ThreadLoad threadLoad (const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after, double wallMs)
{
    ThreadLoad load;

    for (const auto& [tid, thread] : after)
    {
        const auto earlier = before.find (tid);
        const auto percent = 100.0 * (thread.cpuMs - (earlier != before.end() ? earlier->second.cpuMs : 0.0)) / wallMs;
        const auto label = threadLabel (tid, thread.name);

        // The senders have a name of their own; the only other unnamed thread is the receiver's.
        if (label == "message thread")
            load.messagePercent = percent;
        else if (label == "unnamed")
            load.receiverPercent += percent;
    }

    return load;
}

struct StepResult
{
    int rate = 0;
    double sentPerSecond = 0, appliedPerSecond = 0;
    long long sent = 0, lost = 0, socketDrops = 0, droppedInTransit = 0;
    Summary latency;
    ThreadLoad load;
    bool keptUp = false;
};

StepResult evaluate (const Step& step, const UdpCounters& before, const UdpCounters& after)
{
    StepResult result;
    result.rate = step.rate;

    double firstSent = 1.0e300, lastSent = 0.0;
    std::vector<double> latencies;

    for (size_t i = 0; i < step.sentAt.size(); ++i)
    {
        if (std::isnan (step.sentAt[i]))
            continue;

        ++result.sent;
        firstSent = std::min (firstSent, step.sentAt[i]);
        lastSent = std::max (lastSent, step.sentAt[i]);

        if (std::isnan (step.appliedAt[i]))
            ++result.lost;
        else
            latencies.push_back (step.appliedAt[i] - step.sentAt[i]);
    }

    const auto spanSeconds = std::max (1.0e-3, (lastSent - firstSent) / 1000.0);
    const auto appliedWhileSending = std::count_if (step.appliedAt.begin(), step.appliedAt.end(),
                                                    [&] (double at) { return at >= firstSent && at <= lastSent; });

    result.sentPerSecond = static_cast<double> (std::max (0LL, result.sent - 1)) / spanSeconds;
    result.appliedPerSecond = static_cast<double> (appliedWhileSending) / spanSeconds;
    result.socketDrops = after.socketDrops - before.socketDrops;
    result.droppedInTransit = std::max (0LL, result.sent - (after.delivered - before.delivered) - result.socketDrops);
    result.latency = summarize (latencies);
    result.keptUp = result.lost == 0 && result.latency.max <= lateAfterMs;
    return result;
}

void printStep (const StepResult& r)
{
    char lost[64];
    std::snprintf (lost, sizeof (lost), "%lld (%lld, %lld)", r.lost, r.socketDrops, r.droppedInTransit);
    std::printf ("  %7d  %7.0f  %9.0f  %-22s %7.2f %8.2f %8.2f  %10.0f %%  %9.0f %%  %s\n", r.rate, r.sentPerSecond,
                 r.appliedPerSecond, lost, r.latency.median, r.latency.p99, r.latency.max, r.load.receiverPercent,
                 r.load.messagePercent, r.keptUp ? "yes" : "NO");
}

class ThroughputRun
{
public:
    ThroughputRun (VOK::PluginProcessor& processorToUse, std::vector<int> senderSockets)
        : applied (processorToUse.apvts.state), senders (std::move (senderSockets))
    {
    }

    StepResult runStep (int rate)
    {
        Step step (rate, nextSequence);
        nextSequence += step.count;
        applied.watch (&step);

        const auto countersBefore = readUdpCounters();
        const auto threadsBefore = threadCpuTimes();
        const auto startMs = monotonicMs();
        const auto startNs = static_cast<long long> (std::llround (startMs * 1.0e6));
        std::atomic<int> sendersDone { 0 };
        std::vector<std::thread> sending;

        for (size_t i = 0; i < senders.size(); ++i)
            sending.emplace_back ([&, i] {
                sendSteadily (senders[i], step, startNs, static_cast<int> (i), static_cast<int> (senders.size()));
                ++sendersDone;
            });

        pumpUntil ([&] { return sendersDone.load() == static_cast<int> (senders.size()); }, stepMs + 10000);
        const auto load = threadLoad (threadsBefore, threadCpuTimes(), monotonicMs() - startMs);

        for (auto& thread : sending)
            thread.join();

        // Whatever is still queued for the message thread arrives now; the next step starts on an
        // empty queue.
        const auto sentMs = monotonicMs();
        pumpUntil (
            [&] {
                return step.applied == step.count
                       || monotonicMs() - std::max (applied.lastArrivalMs(), sentMs) > quietAfterMs;
            },
            30000);

        applied.watch (nullptr);
        auto result = evaluate (step, countersBefore, readUdpCounters());
        result.load = load;
        printStep (result);
        return result;
    }

private:
    AppliedTexts applied;
    const std::vector<int> senders;

    // Sequence 0 spells the device's own all-zero report, which the tree already holds: no change.
    int nextSequence = 1;
};
} // namespace

// How many state datagrams a second the receiver applies without falling behind: senders in the
// device's namespace raise the rate until texts arrive late or not at all.
int benchReceiverThroughput()
{
    const SimDeviceControl device (0);
    const char* pluginAddress = std::getenv ("QVK_PLUGIN_IP");
    auto processor = std::make_unique<VOK::PluginProcessor>();

    // Past the handshake, a report changes no parameter the device does not override: what is
    // measured is the receiver and the processor's reading of each text.
    if (! pumpUntil ([&] { return isPairedWith (*processor, device) && ! stateFlag (*processor, IDs::PLUGIN_INIT); },
                     10000))
    {
        std::fprintf (stderr, "not linked to the device within 10 s\n");
        return 1;
    }

    std::vector<int> senders;

    for (int i = 0; i < senderThreads; ++i)
        senders.push_back (
            socketFromDevice (device, pluginAddress != nullptr ? pluginAddress : "192.0.2.1", device.streamPort()));

    // Every datagram the receiver gets is now the benchmark's; they keep the heartbeat alive too.
    device.command ("fault stop-stream on");

    std::printf (
        "receiver throughput: state datagrams from the device's address (%d sending threads) at rising rates, %d ms a step\n",
        senderThreads, stepMs);
    std::printf ("  applied = distinct texts reaching UDP_JSON_DATA_KNOBS on the message thread while sending;\n"
                 "  kept up = every text applied, none later than %.0f ms; CPU = share of one core while sending\n"
                 "  (the message thread's includes the benchmark's own 1 ms wake-ups, a few %%)\n",
                 lateAfterMs);
    std::printf (
        "     rate   sent/s  applied/s  lost (socket, transit)  p50 ms   p99 ms   max ms  receiver CPU  message CPU  kept up\n");

    ThroughputRun run (*processor, senders);
    StepResult lastKeptUp, firstBehind;
    double fastestSent = 0, mostApplied = 0;

    auto measure = [&] (int rate) {
        const auto result = run.runStep (rate);
        fastestSent = std::max (fastestSent, result.sentPerSecond);
        mostApplied = std::max (mostApplied, result.appliedPerSecond);
        (result.keptUp ? lastKeptUp : firstBehind) = result;
    };

    for (int doubling = 0, rate = firstRate; doubling <= mostDoublings && firstBehind.rate == 0; ++doubling, rate *= 2)
        measure (rate);

    // Between the last rate kept up with and the first one not, geometrically.
    for (int refinement = 0; refinement < refinements && firstBehind.rate != 0 && lastKeptUp.rate != 0; ++refinement)
        measure (static_cast<int> (std::lround (std::sqrt (static_cast<double> (lastKeptUp.rate) * firstBehind.rate))));

    device.command ("fault stop-stream off");

    for (const auto sender : senders)
        close (sender);

    printResult ({ "throughput.applied", mostApplied, "datagrams/s", "-",
                   "receiver throughput: most applied a second at any rate" });

    if (firstBehind.rate == 0)
    {
        std::printf ("  knee: beyond the senders: kept up at every rate, up to %.0f datagrams/s sent\n", fastestSent);
        printResult ({ "throughput", fastestSent, "datagrams/s", "-",
                       "receiver throughput kept up with (all the senders reach)" });
        return 0;
    }

    if (lastKeptUp.rate != 0)
        std::printf ("  knee: keeps up at %.0f datagrams/s;", lastKeptUp.sentPerSecond);
    else
        std::printf ("  knee: below the first rate;");

    std::printf (
        " behind at %.0f/s sent: applies %.0f/s, %lld dropped at the socket, receiver thread %.0f %%, message thread %.0f %% of a core\n",
        firstBehind.sentPerSecond, firstBehind.appliedPerSecond, firstBehind.socketDrops,
        firstBehind.load.receiverPercent, firstBehind.load.messagePercent);
    printResult ({ "throughput", lastKeptUp.sentPerSecond, "datagrams/s", "-",
                   lastKeptUp.rate != 0 ? "receiver throughput kept up with"
                                        : "receiver throughput kept up with (none: behind at the first rate)" });
    return 0;
}
} // namespace qvkbench
