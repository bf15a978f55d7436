#pragma once

#include "core/PluginProcessor.h"
#include "support/MessagePump.h"

#include <functional>
#include <memory>

namespace qvktest
{
// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const char* value);
    ~ScopedEnvironment();

private:
    std::string name;
    bool hadValue = false;
    std::string oldValue;
};

std::unique_ptr<VOK::PluginProcessor> makeProcessor();

// Lists a device in the state's DEVICE_IP_LIST, as a sweep that heard it would.
void addListedDevice (VOK::PluginProcessor& processor, const juce::String& ip, const juce::String& serial);
} // namespace qvktest
