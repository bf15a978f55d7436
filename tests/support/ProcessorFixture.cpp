/*
 * Test helpers that set an environment variable for a scope, build a processor and list a device
 * in its state.
 */
#include "support/ProcessorFixture.h"

#include "core/vok_ids.h"

#include <cstdlib>

namespace qvktest
{
// A null value unsets the variable; the old text is copied before setenv can change it.
ScopedEnvironment::ScopedEnvironment (const char* variable, const char* value) : name (variable)
{
    if (const char* old = std::getenv (variable))
    {
        hadValue = true;
        oldValue = old;
    }

    if (value != nullptr)
        setenv (variable, value, 1);
    else
        unsetenv (variable);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Restores exactly what construction saw: the old text, or no variable at all.
    if (hadValue)
        setenv (name.c_str(), oldValue.c_str(), 1);
    else
        unsetenv (name.c_str());
}

std::unique_ptr<VOK::PluginProcessor> makeProcessor()
{
    return std::make_unique<VOK::PluginProcessor>();
}

void addListedDevice (VOK::PluginProcessor& processor, const juce::String& ip, const juce::String& serial)
{
    juce::ValueTree entry (VOK::IDs::DEVICE_IP);
    entry.setProperty (VOK::IDs::DEVICE_IP, ip, nullptr);
    entry.setProperty (VOK::IDs::SERIAL, serial, nullptr);
    processor.apvts.state.getChildWithName (VOK::IDs::DEVICE_IP_LIST).appendChild (entry, nullptr);
}
} // namespace qvktest
