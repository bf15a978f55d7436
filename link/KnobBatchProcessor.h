#pragma once

#include <juce_events/juce_events.h>

// Carries parameter changes to the device: keeps the latest value of each parameter and sends what
// changed as one "/knob?" request every 5 ms.
class KnobBatchProcessor : public juce::Timer
{
public:
    KnobBatchProcessor();
    ~KnobBatchProcessor() override;

    // Callable on any thread, the audio thread included.
    void parameterChanged (const juce::String& parameterID, float newValue, const juce::String& deviceIp, int httpPort);

    void timerCallback() override;

private:
    juce::CriticalSection pendingLock;
    juce::HashMap<juce::String, juce::String> pendingChanges;
    juce::String targetIp;
    int targetPort = 80;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobBatchProcessor)
};
