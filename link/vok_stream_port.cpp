#include "vok_stream_port.h"

#include "vok_socket.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace VOK
{
namespace
{
constexpr size_t receiveBufferSize = largestStateDatagram + 1;
constexpr int readinessWaitMs = 100;
constexpr int pauseBeforeRebindMs = 200;
constexpr int pauseAfterFailedBindMs = 500;
constexpr int stopWaitMs = 5000;
constexpr int highestPort = 65535;

// One bound state port and the thread that reads it for all its subscribers.
class StreamPort : private juce::Thread
{
public:
    explicit StreamPort (int portToBind) : juce::Thread ("UDP Receiver Thread"), port (portToBind) {}

    ~StreamPort() override
    {
        // Every wait of the thread is short or wakes on the stop signal, so it ends well within this.
        stopThread (stopWaitMs);
    }

    void add (StreamSubscriber& subscriber)
    {
        {
            const std::scoped_lock lock (subscribersLock);
            subscribers.push_back (&subscriber);
        }

        if (! isThreadRunning())
            startThread();
    }

    // Returns once the thread is out of the subscriber's calls; true when nobody is left.
    bool remove (StreamSubscriber& subscriber)
    {
        const std::scoped_lock lock (subscribersLock);
        subscribers.erase (std::remove (subscribers.begin(), subscribers.end(), &subscriber), subscribers.end());
        return subscribers.empty();
    }

private:
    template <typename Call>
    void forEachSubscriber (Call&& call)
    {
        const std::scoped_lock lock (subscribersLock);

        for (auto* subscriber : subscribers)
            call (*subscriber);
    }

    void run() override
    {
        receiveBuffer.calloc (receiveBufferSize);
        bindSocket();

        while (! threadShouldExit())
        {
            const int readiness =
                socket != nullptr ? socket->waitReadable (readinessWaitMs, [this] { return threadShouldExit(); }) : -1;

            if (readiness < 0)
            {
                // No usable socket: bind again after a pause, so a port that another program held,
                // or a socket that broke, is listened to again once that is over.
                socket.reset();
                wait (pauseBeforeRebindMs);

                if (threadShouldExit())
                    break;

                if (! bindSocket())
                    wait (pauseAfterFailedBindMs);
            }
            else if (readiness > 0)
            {
                readDatagram();
            }

            const auto now = Net::monotonicMs();
            forEachSubscriber ([now] (StreamSubscriber& subscriber) { subscriber.heartbeatCheck (now); });
        }

        socket.reset();
    }

    bool bindSocket()
    {
        socket = std::make_unique<Net::UdpSocket>();

        // No address reuse: with it, a second program binding the port would silently take every
        // datagram from this one. Without it, that program's bind, or this one, fails and says so.
        bool bound = false;
        auto why = BindFailure::invalidPort;

        if (port > 0 && port <= highestPort && socket->isValid())
        {
            bound = socket->bindAny (port);

            if (! bound && errno == EADDRINUSE)
                why = BindFailure::heldElsewhere;
        }

        if (! bound)
        {
            // An unbound socket would only ever time out: drop it, so the next pass binds again.
            socket.reset();
            forEachSubscriber ([this, why] (StreamSubscriber& subscriber) { subscriber.bindFailed (why, port); });
            return false;
        }

        const auto now = Net::monotonicMs();
        forEachSubscriber ([now] (StreamSubscriber& subscriber) { subscriber.portBound (now); });
        return true;
    }

    void readDatagram()
    {
        juce::uint32 sender = 0;
        const auto count = socket->receive (receiveBuffer.get(), largestStateDatagram, sender);

        if (count <= 0 || threadShouldExit())
            return;

        std::optional<DeviceAnswers::StateFrame> frame;
        bool framed = false;

        forEachSubscriber ([&] (StreamSubscriber& subscriber) {
            if (! subscriber.acceptsSender (sender))
                return;

            // Cut once, for however many subscribers pair with this sender; datagrams from
            // anyone else are never looked at.
            if (! framed)
            {
                receiveBuffer[count] = 0;
                frame = DeviceAnswers::parseableStateFrame (receiveBuffer.get(), static_cast<size_t> (count));
                framed = true;
            }

            subscriber.datagramAccepted (frame, sender, Net::monotonicMs());
        });
    }

    const int port;

    // Only the port's thread touches these.
    std::unique_ptr<Net::UdpSocket> socket;
    juce::HeapBlock<char> receiveBuffer;

    // Held while the thread calls subscribers, so a subscriber that leaves is never called after.
    std::mutex subscribersLock;
    std::vector<StreamSubscriber*> subscribers;

    JUCE_DECLARE_NON_COPYABLE (StreamPort)
};

// Constant-initialised and trivially destroyed, so that a subscription that ends during the
// process's exit, on any thread, finds a lock and learns whether the registry below is gone.
std::mutex registryLock;
bool registryGone = false;
static_assert (std::is_trivially_destructible_v<std::mutex>);

// The process's bound ports. Only subscriptions come here, on the message thread of whichever
// plug-in instance, under registryLock; it is held while a port's thread stops, so a port given up
// and taken again at once is never bound twice.
class PortRegistry
{
public:
    // nullptr once the process's exit has destroyed the registry. A host's own static objects go
    // after this library's, and one of them may delete an instance that is still subscribed.
    static PortRegistry* instance()
    {
        static PortRegistry registry;
        return registryGone ? nullptr : &registry;
    }

    std::map<int, std::unique_ptr<StreamPort>> ports;

private:
    PortRegistry()
    {
        // The framework makes its record of running threads on first use, often on the first
        // port's thread, and the process destroys static objects in the reverse order they were
        // made: made here, before the registry, it outlives the port threads that the registry
        // stops at exit.
        juce::Thread::getCurrentThread();
    }

    // At the process's exit, with instances the host never deleted: their ports' threads stop here,
    // and their subscriptions, if they end later, leave nothing to do.
    ~PortRegistry()
    {
        const std::scoped_lock lock (registryLock);
        registryGone = true;
        ports.clear();
    }
};
} // namespace

StreamSubscription::StreamSubscription (int port, StreamSubscriber& subscriberToAdd)
    : subscribedPort (port), subscriber (subscriberToAdd)
{
    const std::scoped_lock lock (registryLock);
    auto* registry = PortRegistry::instance();

    if (registry == nullptr)
        return;

    auto& entry = registry->ports[port];

    if (entry == nullptr)
        entry = std::make_unique<StreamPort> (port);

    entry->add (subscriber);
}

StreamSubscription::~StreamSubscription()
{
    const std::scoped_lock lock (registryLock);
    auto* registry = PortRegistry::instance();

    if (registry == nullptr)
        return;

    const auto entry = registry->ports.find (subscribedPort);

    if (entry != registry->ports.end() && entry->second->remove (subscriber))
        registry->ports.erase (entry);
}
} // namespace VOK
