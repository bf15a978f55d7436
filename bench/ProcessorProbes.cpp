/*
 * Reads the processor's state tree for the link benchmarks: flags that read as false when absent,
 * a pairing test built on two of them plus the device address, and a log whose listener stamps
 * each change of chosen root properties so a caller can later ask when a value first appeared.
 */
#include "bench/ProcessorProbes.h"

#include "bench/BenchSupport.h"
#include "vok_ids.h"

#include <algorithm>
#include <cmath>

namespace qvkbench
{
bool stateFlag (const VOK::PluginProcessor& processor, const juce::Identifier& property)
{
    return static_cast<bool> (processor.apvts.state.getProperty (property, false));
}

bool isPairedWith (const VOK::PluginProcessor& processor, const SimDeviceControl& device)
{
    return stateFlag (processor, VOK::IDs::CONNECTION) && stateFlag (processor, VOK::IDs::UDP_CONNECTED)
           && processor.apvts.state[VOK::IDs::DEVICE_IP].toString() == juce::String (device.ip());
}

StateChangeLog::StateChangeLog (juce::ValueTree stateToWatch, std::initializer_list<juce::Identifier> watchedProperties)
    : state (std::move (stateToWatch)), watched (watchedProperties)
{
    state.addListener (this);
}

StateChangeLog::~StateChangeLog()
{
    state.removeListener (this);
}

void StateChangeLog::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only the watched tree itself counts, not its children; repeated changes to the same value
    // each get an entry of their own.
    if (tree == state && std::find (watched.begin(), watched.end(), property) != watched.end())
        changes.push_back ({ property, tree[property], monotonicMs() });
}

double StateChangeLog::firstChangeTo (const juce::Identifier& property, const juce::var& value, double sinceMs) const
{
    // Entries are kept in arrival order, so the first match is the earliest change at or after
    // sinceMs.
    for (const auto& change : changes)
        if (change.property == property && change.value == value && change.atMs >= sinceMs)
            return change.atMs;

    return std::nan ("");
}
} // namespace qvkbench
