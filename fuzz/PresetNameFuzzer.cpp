// Preset names: the names of files in a shared presets folder, and what a user types into the save
// dialog, as text. A name only ever names a file inside the presets folder, and what is saved under a name is
// listed and loaded under it.
#include "FuzzSupport.h"

namespace
{
// Each input starts from an empty presets folder.
void emptyPresetsFolder (const Service::PresetManager& presets)
{
    presets.presetsDirectory.deleteRecursively();
    qvkfuzz::check (presets.presetsDirectory.createDirectory().wasOk(), "the presets folder is made");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& presets = *qvkfuzz::processor().presetManager;
    const auto& folder = presets.presetsDirectory;
    emptyPresetsFolder (presets);

    const auto name = qvkfuzz::textOf (data, size);
    const auto file = presets.getPresetFile (name);
    qvkfuzz::check (file == juce::File() || file.isAChildOf (folder),
                    "a preset name names a file inside the presets folder or none");

    // A name that names no file loads nothing and saves nothing.
    presets.loadPreset (name);

    if (file == juce::File())
        return 0;

    // The save dialog hands over the file the name stands for.
    const auto saved = presets.savePreset (file);
    qvkfuzz::dispatchPendingMessages();

    if (saved.isEmpty())
        return 0;

    const auto savedFile = presets.getPresetFile (saved);
    qvkfuzz::check (savedFile.isAChildOf (folder), "a saved preset lies inside the presets folder");

    for (const auto& listed : presets.getAllPresets())
        qvkfuzz::check (presets.getPresetFile (listed).existsAsFile(), "every listed preset loads its own file");

    if (savedFile.existsAsFile())
    {
        presets.loadPreset (saved);
        qvkfuzz::dispatchPendingMessages();
        qvkfuzz::check (presets.currentPreset.toString() == saved, "a saved preset loads under its name");
    }

    return 0;
}
