#pragma once

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>

// Carries parameter changes to the device. It keeps the latest value of each parameter and sends what
// changed as one "/knob?" request, from a thread of its own that sleeps while nothing is pending.
//
// What the device sees: at most one request every 5 ms, and one request in flight at a time, so it
// applies batches in the order they were made. A change leaves at once when the sender is idle and
// the last request left at least 5 ms ago; otherwise it joins the batch that leaves 5 ms after the
// last request (or when the request in flight ends, if that is later).
//
// A request the device accepted counts as delivered, whenever or whether it answers: sending the
// same values again would overwrite what was changed on the hardware meanwhile. Only a batch that
// never reached the device (no connection, or the request could not be written) comes back into the
// pending set, where newer values of the same parameters win; so the latest value of every
// parameter reaches the device once it listens again at its address.
class KnobBatchProcessor
{
public:
    KnobBatchProcessor();
    ~KnobBatchProcessor();

    // Callable on any thread, a host's audio thread included: it takes no lock and allocates
    // nothing, only stores into fixed atomic slots and, when the sender sleeps, posts a semaphore.
    // IDs other than "0" to "7" name no control of the device and are ignored.
    void parameterChanged (const juce::String& parameterID, float newValue, const juce::String& deviceIp, int httpPort);

    // Changes made while one of these lives leave together in one request: a push of every
    // parameter reaches the device whole rather than its first value alone. Any thread; no lock.
    class ScopedBatch
    {
    public:
        explicit ScopedBatch (KnobBatchProcessor& senderToHold) noexcept;
        ~ScopedBatch();

    private:
        KnobBatchProcessor& sender;

        JUCE_DECLARE_NON_COPYABLE (ScopedBatch)
    };

    // The text the device gets for a value: six significant digits, a full stop as decimal
    // separator, whatever the process locale.
    static juce::String valueText (float value);

    // Parameter ID -> value text. Ordered by ID: the device reads the pairs in ascending ID order.
    using Batch = std::map<juce::String, juce::String>;

    // "/knob?" followed by the pairs, e.g. "/knob?2/10/6/64.5".
    static juce::String requestPath (const Batch& pairs);

private:
    using Clock = std::chrono::steady_clock;

    // A semaphore that any thread may post without a lock or an allocation (sem_post is even safe
    // in a signal handler); only the sender thread waits on it.
    class WakeSignal
    {
    public:
        WakeSignal();
        ~WakeSignal();

        void post() noexcept;
        void wait() noexcept;
        void waitUntil (Clock::time_point deadline) noexcept;

    private:
        sem_t semaphore;

        JUCE_DECLARE_NON_COPYABLE (WakeSignal)
    };

    class SenderThread;

    static constexpr int parameterCount = 8;

    void wakeSender() noexcept;
    void sendWhilePending (SenderThread& thread);
    Batch takePendingBatch (juce::uint32 ids) const;

    // Written by any thread, read by the sender thread.
    std::array<std::atomic<float>, parameterCount> latestValues {};
    std::atomic<juce::uint32> pendingIds { 0 }; // bit n: parameter n holds a value not yet delivered
    std::atomic<juce::uint64> target { 0 };     // the address and port given with the latest change
    std::atomic<bool> wakePosted { false };     // a wake is posted that the sender has not yet acted on
    std::atomic<int> batchesBeingMade { 0 };    // live ScopedBatch objects: pending changes wait for them
    WakeSignal wake;

    // The sender thread's own.
    Clock::time_point nextRequestAllowed {};

    std::unique_ptr<SenderThread> thread;

    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<juce::uint64>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobBatchProcessor)
};
