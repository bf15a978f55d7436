#include "link/KnobBatchProcessor.h"

KnobBatchProcessor::KnobBatchProcessor()
{
    startTimer (5);
}

KnobBatchProcessor::~KnobBatchProcessor()
{
    stopTimer();
}

void KnobBatchProcessor::parameterChanged (const juce::String& parameterID, float newValue, const juce::String& deviceIp, int httpPort)
{
    const juce::ScopedLock lock (pendingLock);
    pendingChanges.set (parameterID, juce::String (newValue));
    targetIp = deviceIp;
    targetPort = httpPort;
}

void KnobBatchProcessor::timerCallback()
{
}
