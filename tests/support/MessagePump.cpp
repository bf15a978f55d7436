#include "support/MessagePump.h"

#include "support/MonotonicClock.h"
#include "JuceLoopStep.h"

#include <juce_events/juce_events.h>

namespace qvktest
{
namespace
{
// Wakes the message loop every millisecond, so a pump asleep until the next message still checks
// its condition that often.
class Heartbeat : private juce::Timer
{
public:
    Heartbeat() { startTimer (1); }
    ~Heartbeat() override { stopTimer(); }

private:
    void timerCallback() override {}
};
} // namespace

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const Heartbeat heartbeat;
    const auto deadline = monotonicMs() + timeoutMs;

    while (! condition())
    {
        if (monotonicMs() >= deadline)
            return condition();

        juce::dispatchNextMessageOnSystemQueue (false);
    }

    return true;
}

void pumpFor (int durationMs)
{
    pumpUntil ([] { return false; }, durationMs);
}

void runMessageLoopFor (int durationMs)
{
    bool over = false;
    juce::Timer::callAfterDelay (durationMs, [&over] { over = true; });

    while (! over)
        juce::dispatchNextMessageOnSystemQueue (false);
}
} // namespace qvktest
