#pragma once

#include "PluginProcessor.h"

#include <atomic>

namespace qvktest
{
// The processor's search bookkeeping, for tests that set up the schedule's cases: a search held in
// flight, or the last one stamped at a chosen time.
struct ProcessorInternals
{
    static std::atomic<bool>& reconnectInFlight (VOK::PluginProcessor& processor)
    {
        return processor.reconnectInFlight;
    }
    static const std::atomic<bool>& reconnectInFlight (const VOK::PluginProcessor& processor)
    {
        return processor.reconnectInFlight;
    }
    static juce::int64& lastReconnectMs (VOK::PluginProcessor& processor) { return processor.lastReconnectMs; }
};
} // namespace qvktest
