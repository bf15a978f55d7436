// Preset files: whatever lies in the presets folder (shared presets, hand-edited or damaged files),
// loaded as the preset bar loads them.
#include "FuzzSupport.h"

#include "vok_ids.h"

namespace
{
const juce::String presetName { "Fuzzed" };

// The link's own state, which no preset may change.
juce::NamedValueSet runtimeState (const juce::ValueTree& state)
{
    juce::NamedValueSet values;

    for (const auto& id : Service::runtimeProperties())
        if (state.hasProperty (id))
            values.set (id, state[id]);

    return values;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = qvkfuzz::processor();
    auto& presets = *processor.presetManager;
    const auto file = presets.getPresetFile (presetName);
    qvkfuzz::check (file.replaceWithData (data, size), "the preset file is written");

    const auto type = processor.apvts.state.getType();
    const auto runtimeBefore = runtimeState (processor.apvts.state);
    const auto deviceListBefore = processor.apvts.state.getChildWithName (VOK::IDs::DEVICE_IP_LIST).createCopy();

    presets.loadPreset (presetName);
    qvkfuzz::dispatchPendingMessages();

    const auto& state = processor.apvts.state;
    qvkfuzz::checkParametersInRange (processor);
    qvkfuzz::check (state.getType() == type, "the state keeps its type");
    qvkfuzz::check (runtimeState (state) == runtimeBefore, "a preset leaves the link's state as it was");
    qvkfuzz::check (state.getChildWithName (VOK::IDs::DEVICE_IP_LIST).isEquivalentTo (deviceListBefore),
                    "a preset keeps the device list");
    return 0;
}
