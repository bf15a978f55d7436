#include "vok_broadcast.h"

#include "StatePoster.h"
#include "vok_device_answers.h"
#include "vok_ids.h"
#include "vok_link_results.h"
#include "vok_socket.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace VOK
{
namespace
{
constexpr int discoveryPort = 4028;
constexpr int devicePort = 4029;
constexpr char discoveryRequest[] = "Ciao Mac ist hier";
constexpr int firstAnswerTimeoutMs = 1000;
constexpr int nextAnswerTimeoutMs = 500;
// Devices answer within a second; a peer that keeps sending cannot hold a job (or the shut-down that
// waits for it) longer than this.
constexpr int longestJobMs = 2500;
constexpr int mostDevicesPerSweep = 64;

// Where the discovery datagram goes: the broadcast address of each running, non-loopback IPv4
// interface address (the peer on point-to-point links), in the system's order.
juce::Array<juce::uint32> discoveryTargets (bool& listReadable)
{
    juce::Array<juce::uint32> targets;
    ifaddrs* interfaces = nullptr;
    listReadable = getifaddrs (&interfaces) == 0;

    if (! listReadable)
        return targets;

    for (auto* entry = interfaces; entry != nullptr; entry = entry->ifa_next)
    {
        const auto flags = entry->ifa_flags;

        if ((flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0)
            continue;

        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;

        if (reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr.s_addr == 0)
            continue;

        const auto* broadcastAddress = entry->ifa_broadaddr;
        const bool hasIPv4Target = broadcastAddress != nullptr && broadcastAddress->sa_family == AF_INET;
        targets.add (hasIPv4Target ? reinterpret_cast<const sockaddr_in*> (broadcastAddress)->sin_addr.s_addr : 0u);
    }

    freeifaddrs (interfaces);
    return targets;
}
} // namespace

//==============================================================================
class Broadcast::BroadcastJob : public juce::ThreadPoolJob
{
public:
    using OnFinished = std::function<void (bool heard)>;

    BroadcastJob (Broadcast* ownerToUse, juce::uint32 targetInNetworkOrder, OnFinished onFinishedToCall)
        : juce::ThreadPoolJob ("Broadcast Task"),
          owner (ownerToUse),
          broadcastAddress (targetInNetworkOrder),
          onFinished (std::move (onFinishedToCall))
    {
    }

    JobStatus runJob() override
    {
        onFinished (exchange());
        return jobHasFinished;
    }

private:
    // Sends the request and reads answers; true when at least one answer named the device.
    bool exchange()
    {
        const auto heard = listen();
        owner->publishPropertyAsync (IDs::BROADCAST, false);
        return heard;
    }

    bool listen()
    {
        Net::UdpSocket socket;

        if (! socket.isValid() || ! socket.setOption (SOL_SOCKET, SO_BROADCAST, 1))
            return false;

        socket.setOption (SOL_SOCKET, SO_REUSEADDR, 1);
        socket.setOption (SOL_SOCKET, SO_REUSEPORT, 1);

        if (! socket.bindAny (discoveryPort))
            return false;

        socket.sendTo (broadcastAddress, devicePort, discoveryRequest, sizeof (discoveryRequest) - 1);

        const auto deadline = Net::monotonicMs() + longestJobMs;
        auto remaining = [deadline] {
            return static_cast<int> (juce::jlimit<juce::int64> (0, longestJobMs, deadline - Net::monotonicMs()));
        };

        // A plug-in being deleted waits for this job; it must not wait for the answer time-outs.
        const Net::ShouldStop stop = [this] { return shouldExit() || owner->stopRequested.load(); };

        if (socket.waitReadable (juce::jmin (firstAnswerTimeoutMs, remaining()), stop) <= 0)
            return false;

        bool heard = false;

        while (remaining() > 0 && socket.waitReadable (juce::jmin (nextAnswerTimeoutMs, remaining()), stop) > 0)
        {
            char buffer[512] {};
            juce::uint32 sender = 0;

            // The answers accepted before a failed read still count.
            if (socket.receive (buffer, sizeof (buffer) - 1, sender) < 0)
                break;

            if (auto serial = DeviceAnswers::serialFromDiscoveryAnswer (buffer, sizeof (buffer) - 1, owner->deviceName))
            {
                owner->acceptAnswer (Net::formatDottedAddress (sender), *serial);
                heard = true;
            }
        }

        return heard;
    }

    Broadcast* owner;
    const juce::uint32 broadcastAddress;
    const OnFinished onFinished;
};

//==============================================================================
Broadcast::Broadcast (juce::ValueTree& stateTree, StateMirror& stateMirror)
    : state (stateTree),
      mirror (stateMirror),
      deviceName (stateTree[IDs::DEVICE_NAME].toString()),
      deviceIpList (IDs::DEVICE_IP_LIST),
      poster (stateTree)
{
    // Posts from job threads take weak references; make the shared master here, on one thread.
    masterReference.getSharedPointer (this);
    state.appendChild (deviceIpList, nullptr);
    state.addListener (this);
}

Broadcast::~Broadcast()
{
    state.removeListener (this);
    // Jobs end within their own time bound, so this wait always suffices.
    jobPool.removeAllJobs (true, 3000);
    masterReference.clear();
}

int Broadcast::broadcastToAllInterfaces()
{
    if (stopRequested)
        return sweepRan;

    publishPropertyAsync (IDs::BROADCAST, true);

    {
        const juce::ScopedLock lock (foundLock);
        foundCount = 0;
    }

    publishPropertyAsync (IDs::DEVICE_COUNT, 0);

    bool listReadable = false;
    const auto targets = discoveryTargets (listReadable);

    if (! listReadable || targets.isEmpty())
    {
        publishListSnapshotAsync();
        publishPropertyAsync (IDs::BROADCAST, false);
        return sweepNoInterface;
    }

    // Shared by every job of this sweep; they stay valid for as long as any job lives.
    auto jobsRemaining = std::make_shared<std::atomic<int>> (targets.size());
    auto jobsAnswered = std::make_shared<std::atomic<int>> (0);

    auto onFinished = [this, jobsRemaining, jobsAnswered] (bool heard) {
        if (heard)
        {
            ++(*jobsAnswered);
            publishPropertyAsync (IDs::CONNECTION, 1);
        }

        if (--(*jobsRemaining) != 0)
            return;

        if (jobsAnswered->load() > 0)
            publishListSnapshotAsync();

        publishPropertyAsync (IDs::BROADCAST, false);
    };

    for (auto target : targets)
        jobPool.addJob (new BroadcastJob (this, target, onFinished), true);

    while (jobsRemaining->load() > 0 && ! stopRequested)
        juce::Thread::sleep (5);

    return sweepRan;
}

void Broadcast::acceptAnswer (const juce::String& ip, const juce::String& serial)
{
    const juce::ScopedLock lock (foundLock);

    for (int k = 0; k < foundCount; ++k)
        if (foundIps[k] == ip && foundSerials[k] == serial)
            return; // the same device, heard again (through another interface, for instance)

    // Anyone on the network can answer; a flood of made-up devices must not grow the list (and the
    // searches that ask each listed device) without bound.
    if (foundCount >= mostDevicesPerSweep)
        return;

    if (mirror.serial().isEmpty())
    {
        // Anyone may answer with any text; one that cannot name a device ("Error", nothing) would
        // be taken as the paired serial, and no device could ever be confirmed against it.
        if (DeviceAnswers::isUsableSerial (serial))
            publishPropertyAsync (IDs::SERIAL, serial);

        lastFoundIp = ip;
    }

    auto storeAt = [this] (juce::StringArray& list, const juce::String& text) {
        if (foundCount < list.size())
            list.set (foundCount, text);
        else
            list.add (text);
    };

    storeAt (foundIps, ip);
    storeAt (foundSerials, serial);
    ++foundCount;
    publishPropertyAsync (IDs::DEVICE_COUNT, foundCount);
}

Broadcast::Found Broadcast::snapshot() const
{
    const juce::ScopedLock lock (foundLock);
    Found found;
    found.count = foundCount;
    found.lastFoundIp = lastFoundIp;

    for (int i = 0; i < foundCount; ++i)
    {
        found.ips.add (foundIps[i]);
        found.serials.add (foundSerials[i]);
    }

    return found;
}

void Broadcast::publishPropertyAsync (const juce::Identifier& id, const juce::var& value)
{
    poster.setProperty (id, value);
}

void Broadcast::publishListSnapshotAsync()
{
    auto found = snapshot();

    runOnMessageThread ([self = juce::WeakReference<Broadcast> (this), found] {
        if (self == nullptr)
            return;

        auto& list = self->deviceIpList;

        for (int i = list.getNumChildren(); --i >= 0;)
            list.removeChild (i, nullptr);

        for (int i = 0; i < found.count; ++i)
        {
            juce::ValueTree entry (IDs::DEVICE_IP);
            entry.setProperty (IDs::DEVICE_IP, found.ips[i], nullptr);
            entry.setProperty (IDs::SERIAL, found.serials[i], nullptr);
            list.appendChild (entry, nullptr);
        }
    });
}

void Broadcast::valueTreeRedirected (juce::ValueTree&)
{
    // A preset load gives the state a new tree with a copy of the list; keep rebuilding the list
    // that the state actually holds.
    auto listInNewState = state.getChildWithName (IDs::DEVICE_IP_LIST);

    if (listInNewState.isValid())
        deviceIpList = listInNewState;
}
} // namespace VOK
