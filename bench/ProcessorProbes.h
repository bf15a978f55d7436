#pragma once

#include "PluginProcessor.h"
#include "net/SimDeviceControl.h"

#include <initializer_list>
#include <vector>

// What the benchmarks of the processor's link supervision read off its state tree.
namespace qvkbench
{
bool stateFlag (const VOK::PluginProcessor& processor, const juce::Identifier& property);

// Linked to the device: CONNECTION and UDP_CONNECTED true, DEVICE_IP the device's address.
bool isPairedWith (const VOK::PluginProcessor& processor, const SimDeviceControl& device);

// When the watched root properties of a state tree changed, and to what: recorded by a listener on
// the message thread at the change itself, so the times do not depend on how often a pump looks.
class StateChangeLog : private juce::ValueTree::Listener
{
public:
    StateChangeLog (juce::ValueTree state, std::initializer_list<juce::Identifier> watchedProperties);
    ~StateChangeLog() override;

    // CLOCK_MONOTONIC milliseconds of the first change of the property to the value at or after
    // sinceMs; NaN when there was none.
    double firstChangeTo (const juce::Identifier& property, const juce::var& value, double sinceMs = 0.0) const;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    struct Change
    {
        juce::Identifier property;
        juce::var value;
        double atMs;
    };

    juce::ValueTree state;
    const std::vector<juce::Identifier> watched;
    std::vector<Change> changes;
};
} // namespace qvkbench
