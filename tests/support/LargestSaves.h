#pragma once

#include "PluginProcessor.h"

#include <memory>
#include <string>
#include <vector>

namespace qvktest
{
// A state block written by the processor's own save after the device link's readers took the
// longest texts the product can hold: the device's last state datagram at the largest size a state
// port reads, in each class of bytes the framework escapes; the serial of a "/dinfo" page at its
// cap; full device and foreign-serial lists; a preset name at the naming rule's limit; all of them
// at once, also beside what the costliest preset the store loads leaves. Every parameter holds its
// value of largestSaveParameters.
struct LargestSave
{
    std::string name;
    juce::String serial;  // the paired serial the save carries
    juce::String problem; // empty, or why the case's texts could not be put in the state
    juce::MemoryBlock block;
};

// One save, built by its name (largestSaveNames) in a processor of its own, which starts a device
// search: run in a test network.
LargestSave largestSave (const std::string& name);

// A processor whose state holds all those texts at once, every parameter at its saved value;
// nullptr when the link's readers would not take them.
std::unique_ptr<VOK::PluginProcessor> processorWithAllTheLongestTexts();
} // namespace qvktest
