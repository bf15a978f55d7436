#include "KnobBatchProcessor.h"

#include "vok_socket.h"

#include <netinet/in.h>

#include <cerrno>
#include <charconv>

namespace
{
constexpr auto shortestRequestGap = std::chrono::milliseconds (5);
constexpr auto retryAfterFailure =
    std::chrono::milliseconds (100); // a device that is not there is not asked 200 times a second
constexpr int connectTimeoutMs = 100;
constexpr int answerTimeoutMs = 500; // the device answers a knob request at once; a later answer is not waited for
constexpr int stopWaitMs = connectTimeoutMs + answerTimeoutMs + 1000;

// The device's address (network byte order) in the low 32 bits, its port above them; 0 when the
// change named no address a request could go to.
juce::uint64 packTarget (const juce::String& dottedAddress, int port) noexcept
{
    const auto address = VOK::Net::parseDottedAddress (dottedAddress); // reads the text in place

    if (address == INADDR_NONE || port < 1 || port > 65535)
        return 0;

    return (static_cast<juce::uint64> (port) << 32) | address;
}

juce::uint32 addressOf (juce::uint64 packed) noexcept
{
    return static_cast<juce::uint32> (packed);
}
int portOf (juce::uint64 packed) noexcept
{
    return static_cast<int> (packed >> 32);
}

// The slot of a parameter ID, or -1: the device's controls are the single digits "0" to "7".
int slotOf (const juce::String& parameterID) noexcept
{
    const auto first = parameterID[0];
    return first >= '0' && first <= '7' && parameterID[1] == 0 ? static_cast<int> (first - '0') : -1;
}

timespec toTimespec (std::chrono::steady_clock::time_point point) noexcept
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds> (point.time_since_epoch()).count();
    return { static_cast<time_t> (nanoseconds / 1000000000), static_cast<long> (nanoseconds % 1000000000) };
}
} // namespace

//==============================================================================
KnobBatchProcessor::WakeSignal::WakeSignal()
{
    sem_init (&semaphore, 0, 0);
}

KnobBatchProcessor::WakeSignal::~WakeSignal()
{
    sem_destroy (&semaphore);
}

void KnobBatchProcessor::WakeSignal::post() noexcept
{
    sem_post (&semaphore);
}

void KnobBatchProcessor::WakeSignal::wait() noexcept
{
    while (sem_wait (&semaphore) != 0 && errno == EINTR)
    {
    }
}

void KnobBatchProcessor::WakeSignal::waitUntil (Clock::time_point deadline) noexcept
{
    // steady_clock is CLOCK_MONOTONIC, so the deadline does not move with the wall clock.
    const auto until = toTimespec (deadline);

    while (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR)
    {
    }
}

//==============================================================================
// Sleeps until a change is pending, then sends until nothing is.
class KnobBatchProcessor::SenderThread : public juce::Thread
{
public:
    explicit SenderThread (KnobBatchProcessor& ownerToServe) : juce::Thread ("Knob sender"), owner (ownerToServe) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            owner.wake.wait();
            owner.sendWhilePending (*this);
        }
    }

    // One request on its own connection. It reads the answer's status line and headers only: the
    // device reports the resulting state on its own stream. False when the request never reached
    // the device.
    bool send (juce::uint64 packedTarget, const Batch& pairs)
    {
        if (packedTarget == 0)
            return false;

        VOK::Net::GetLimits limits;
        limits.connectTimeoutMs = connectTimeoutMs;
        limits.idleTimeoutMs = answerTimeoutMs;
        limits.totalTimeoutMs = answerTimeoutMs;
        limits.maxAnswerBytes = 4096;
        limits.stopAfterHeaders = true;

        const auto host = VOK::Net::formatDottedAddress (addressOf (packedTarget));
        const auto port = portOf (packedTarget);
        const auto answer = VOK::Net::httpGet (host, port, requestPath (pairs), host + ":" + juce::String (port),
                                               limits, [this] { return threadShouldExit(); });

        return answer.outcome == VOK::Net::GetAnswer::Outcome::answered;
    }

private:
    KnobBatchProcessor& owner;
};

//==============================================================================
KnobBatchProcessor::KnobBatchProcessor() : thread (std::make_unique<SenderThread> (*this))
{
    thread->startThread();
}

KnobBatchProcessor::~KnobBatchProcessor()
{
    // A request in flight checks the stop flag between short waits and every step has its own
    // deadline, so this wait always suffices and the thread is never stopped by force. Changes
    // still pending are dropped unsent.
    thread->signalThreadShouldExit();
    wake.post();
    thread->stopThread (stopWaitMs);
}

juce::String KnobBatchProcessor::valueText (float value)
{
    char text[32] {};
    const auto result =
        std::to_chars (text, text + sizeof (text) - 1, static_cast<double> (value), std::chars_format::general, 6);
    return juce::String (text, static_cast<size_t> (result.ptr - text));
}

juce::String KnobBatchProcessor::requestPath (const Batch& pairs)
{
    juce::StringArray parts;

    for (const auto& [id, text] : pairs)
        parts.add (id + "/" + text);

    return "/knob?" + parts.joinIntoString ("/");
}

void KnobBatchProcessor::parameterChanged (const juce::String& parameterID, float newValue,
                                           const juce::String& deviceIp, int httpPort)
{
    const auto slot = slotOf (parameterID);

    if (slot < 0)
        return;

    latestValues[static_cast<size_t> (slot)].store (newValue);
    target.store (packTarget (deviceIp, httpPort));
    pendingIds.fetch_or (1u << slot);
    wakeSender();
}

KnobBatchProcessor::ScopedBatch::ScopedBatch (KnobBatchProcessor& senderToHold) noexcept : sender (senderToHold)
{
    ++sender.batchesBeingMade;
}

KnobBatchProcessor::ScopedBatch::~ScopedBatch()
{
    --sender.batchesBeingMade;
    sender.wakeSender();
}

void KnobBatchProcessor::wakeSender() noexcept
{
    // One post per wake: a burst of changes costs the sender one wake-up, not one per change.
    if (! wakePosted.exchange (true))
        wake.post();
}

void KnobBatchProcessor::sendWhilePending (SenderThread& sender)
{
    for (;;)
    {
        // Cleared before every look at the pending set, and every wait that may have used up a post
        // comes back here: a change made after the look posts again, so the sender never sleeps on
        // a change it has not seen.
        wakePosted = false;

        // A batch still being made wakes the sender when it ends.
        if (sender.threadShouldExit() || pendingIds.load() == 0 || batchesBeingMade.load() > 0)
            return;

        if (Clock::now() < nextRequestAllowed)
        {
            wake.waitUntil (nextRequestAllowed);
            continue;
        }

        const auto ids = pendingIds.exchange (0);

        // A batch begun since the look above may already hold some of these changes: they wait for it.
        if (batchesBeingMade.load() > 0)
        {
            pendingIds.fetch_or (ids);
            return;
        }

        nextRequestAllowed = Clock::now() + shortestRequestGap;

        if (! sender.send (target.load(), takePendingBatch (ids)))
        {
            // The slots hold the latest values, newer ones included, so putting the IDs back loses nothing.
            pendingIds.fetch_or (ids);
            nextRequestAllowed = Clock::now() + retryAfterFailure;
        }
    }
}

KnobBatchProcessor::Batch KnobBatchProcessor::takePendingBatch (juce::uint32 ids) const
{
    Batch batch;

    for (int slot = 0; slot < parameterCount; ++slot)
        if ((ids & (1u << slot)) != 0)
            batch[juce::String (slot)] = valueText (latestValues[static_cast<size_t> (slot)].load());

    return batch;
}
