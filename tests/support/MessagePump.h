#pragma once

#include <functional>

namespace qvktest
{
// Runs the message loop the way a host's runs, asleep until a message arrives, until the condition
// holds (checked at least every millisecond) or the deadline passes; returns the condition.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

// Runs the message loop for a while, for checks that something does NOT happen.
void pumpFor (int durationMs);

// Runs the message loop for the given time exactly as a host's runs. Unlike pumpFor it adds no
// wake-ups of its own, so CPU time measured across it is the program's.
void runMessageLoopFor (int durationMs);
} // namespace qvktest
