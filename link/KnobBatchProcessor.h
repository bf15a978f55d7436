#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>

// Carries parameter changes to the device. It keeps the latest value of each parameter and, every
// 5 ms, sends what changed as one "/knob?" request. One request is in flight at a time, so the
// device applies batches in the order they were made; changes made meanwhile leave together in the
// next request. A batch that found no device comes back into the pending set (unless newer values
// replaced it), so the latest value of every parameter reaches the device once it answers again.
class KnobBatchProcessor : public juce::Timer
{
public:
    KnobBatchProcessor();
    ~KnobBatchProcessor() override;

    // Callable on any thread, the audio thread included.
    void parameterChanged (const juce::String& parameterID, float newValue, const juce::String& deviceIp, int httpPort);

    void timerCallback() override;

    // The text the device gets for a value: six significant digits, a full stop as decimal
    // separator, whatever the process locale.
    static juce::String valueText (float value);

    // Parameter ID -> value text. Ordered by ID: the device reads the pairs in ascending ID order.
    using Batch = std::map<juce::String, juce::String>;

    // "/knob?" followed by the pairs, e.g. "/knob?2/10/6/64.5".
    static juce::String requestPath (const Batch& pairs);

private:
    class RequestJob;

    void sendPending();
    void requestFinished (const Batch& sentPairs, bool delivered);

    juce::CriticalSection pendingLock;
    Batch pendingChanges;
    juce::String targetIp;
    int targetPort = 80;
    double earliestRetryMs = 0.0;
    double lastRequestStartMs = 0.0;

    std::atomic<bool> requestInFlight { false };
    juce::ThreadPool requestPool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobBatchProcessor)
};
