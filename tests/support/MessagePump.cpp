#include "support/MessagePump.h"

#include "support/MonotonicClock.h"

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own single step of the Linux message loop. Its public wrapper,
// MessageManager::runDispatchLoopUntil, exists only with JUCE_MODAL_LOOPS_PERMITTED, which the
// shared code is built without (a plug-in must not run modal loops inside its host), and tests and
// benchmarks link that same build. runDispatchLoop cannot serve either: once stopped it stays
// stopped. So this is the one place outside JUCE that names the function.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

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
