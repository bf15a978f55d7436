#pragma once

#include "PluginProcessor.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// What the fuzz targets share: the check that ends a run with a report, JUCE's message thread on the
// fuzzer's own thread, and a processor that is quiet on its own.
namespace qvkfuzz
{
// Ends the run with a report when an invariant does not hold: the fuzzer saves the input as a crash.
void check (bool holds, const char* what);

// JUCE initialised with the fuzzer's thread as the message thread; for the whole run. Every input
// then runs on the message thread, as the code under test expects.
void initialiseJuce();

// Runs what the input left posted for the message thread, so each input finishes its own work and
// posts never pile up from one input into the next.
void dispatchPendingMessages();

// One processor for the whole run, made on first use after initialiseJuce. Its schedule timer is
// stopped: no sweep or search starts by itself, so an input meets the same processor whenever it
// runs. It is still a real processor, which may send: only ever make it inside the test sandbox.
VOK::PluginProcessor& processor();

// Every parameter's value finite and inside its range, normalised and as the host reads it.
void checkParametersInRange (VOK::PluginProcessor& processor);

// The host's state block of the processor as it is now.
juce::MemoryBlock stateBlock (VOK::PluginProcessor& processor);

// The input as the text a socket read makes of its bytes (textFromBytes).
juce::String textOf (const uint8_t* data, size_t size);
} // namespace qvkfuzz
