// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace qvkclap
{
// A change the processor made to one of its parameters by itself, on its way to the host.
struct ParameterChange
{
    enum class Kind
    {
        gestureBegin,
        value,
        gestureEnd
    };

    Kind kind;
    int index;        // the processor's parameter index
    float normalised; // the new value of a value change
};

// Carries the processor's own changes, from whichever thread makes them, to the one callback that
// hands them to the host: process() on the audio thread, or params.flush(). Fixed storage: the
// audio thread neither allocates nor waits here; producers share a short spin lock.
class ParameterChangeQueue
{
public:
    // False when full, which only happens while the host neither processes nor flushes.
    bool push (const ParameterChange& change)
    {
        const juce::SpinLock::ScopedLockType lock (producerLock);
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
            return false;

        items[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = change;
        return true;
    }

    // Hands the changes, oldest first, to deliver (bool (const ParameterChange&)) until it
    // refuses one; that one and the rest stay queued for the next call. One consumer at a time.
    template <typename Deliver>
    void drain (Deliver&& deliver)
    {
        for (;;)
        {
            auto scope = fifo.read (1);

            if (scope.blockSize1 + scope.blockSize2 == 0)
                return;

            const auto& change =
                items[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];

            if (! deliver (change))
            {
                // Nothing is read when the scope ends.
                scope.blockSize1 = scope.blockSize2 = 0;
                return;
            }
        }
    }

private:
    // Three events per parameter and device report: room for a few dozen reports.
    static constexpr int capacity = 1024;

    juce::AbstractFifo fifo { capacity };
    std::array<ParameterChange, capacity> items {};
    juce::SpinLock producerLock;
};
} // namespace qvkclap
