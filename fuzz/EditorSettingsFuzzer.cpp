// The editor settings file: one file shared by every user and all three deliverables, so anything
// may be in it. Whatever it holds, the editor opens at a usable scale, and a scale stored over it
// reads back as stored.
#include "FuzzSupport.h"

#include "EditorSettings.h"

#include <cmath>

namespace
{
// Removed at exit.
juce::File settingsFile()
{
    static const juce::TemporaryFile file ("settings");
    return file.getFile();
}

// As the editor opens it: a file that is not ours is removed first.
double storedScale()
{
    qvkfuzz::check (EditorSettings::removeIfNotOurs (settingsFile()), "a file that is not ours can be removed");
    juce::PropertiesFile settings (settingsFile(), EditorSettings::storageOptions());
    return EditorSettings::readScale (&settings);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qvkfuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    qvkfuzz::check (settingsFile().replaceWithData (data, size), "the settings file is written");

    const auto scale = storedScale();
    qvkfuzz::check (EditorSettings::isUsableScale (scale), "the scale read is usable");

    // The editor stores its scale when it closes; the file it leaves reads back the same.
    const auto next = scale == EditorSettings::largestScale ? EditorSettings::smallestScale : scale * 1.5;

    {
        juce::PropertiesFile settings (settingsFile(), EditorSettings::storageOptions());
        qvkfuzz::check (EditorSettings::storeScale (&settings, juce::jmin (next, EditorSettings::largestScale)),
                        "a usable scale is stored");
        qvkfuzz::check (settings.saveIfNeeded(), "the settings are saved");
    }

    // The file keeps a scale as text, to fifteen significant digits or so.
    qvkfuzz::dispatchPendingMessages();
    const auto stored = juce::jmin (next, EditorSettings::largestScale);
    qvkfuzz::check (std::abs (storedScale() - stored) <= stored * 1.0e-12, "a stored scale reads back as stored");
    return 0;
}
