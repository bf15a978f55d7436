// The host-state block: whatever a host hands back from a project file, restored on the message
// thread and, as hosts also do, on a thread of the host's own.
#include "FuzzSupport.h"

#include "HostState.h"
#include "vok_ids.h"

#include <thread>

namespace
{
// Every input starts from a processor that has no device and every parameter at its default.
void startFromFreshProcessor (VOK::PluginProcessor& processor)
{
    processor.apvts.state.setProperty (VOK::IDs::PLUGIN_INIT, true, nullptr);

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    qvkfuzz::dispatchPendingMessages();
}

void restore (VOK::PluginProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    qvkfuzz::dispatchPendingMessages();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = qvkfuzz::processor();
    startFromFreshProcessor (processor);

    const auto type = processor.apvts.state.getType().toString();
    const auto reading = VOK::HostState::readStateBlock (data, static_cast<int> (size), type);
    const juce::MemoryBlock block (data, size);

    restore (processor, block);
    qvkfuzz::checkParametersInRange (processor);

    // A restored block saves as a block that restores to itself: a project saved again and again
    // never drifts.
    const auto saved = qvkfuzz::stateBlock (processor);
    qvkfuzz::check (
        VOK::HostState::readStateBlock (saved.getData(), static_cast<int> (saved.getSize()), type).has_value(),
        "a saved block reads back");
    restore (processor, saved);
    qvkfuzz::check (qvkfuzz::stateBlock (processor) == saved, "saving a restored save gives the same bytes");

    // A host's own thread restores the same values as the message thread.
    if (reading)
    {
        startFromFreshProcessor (processor);
        std::thread host ([&processor, &block] {
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        });
        host.join();
        qvkfuzz::dispatchPendingMessages();
        qvkfuzz::checkParametersInRange (processor);
        qvkfuzz::check (qvkfuzz::stateBlock (processor) == saved,
                        "a restore from the host's thread gives the message thread's values");
    }

    return 0;
}
