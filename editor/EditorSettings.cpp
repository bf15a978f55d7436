/*
 * Keeps the editor's scale factor in a properties file shared by all users. storageOptions
 * describes that file; removeFilesNotOurs deletes any file at either default location that cannot
 * be read as our XML, before the file is opened. readScale and storeScale accept only finite
 * scales within smallestScale and largestScale, and fitScaleToArea shrinks a scale to the screen
 * area.
 */
#include "EditorSettings.h"

#include "HostState.h"
#include "vok_text_from_bytes.h"

#include <cmath>
#include <cstring>

namespace EditorSettings
{
namespace
{
// A changed scale reaches the disk three seconds after the last change, so a series of changes is
// written once.
constexpr int saveDelayMs = 3000;
} // namespace

juce::PropertiesFile::Options storageOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "QVK";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = saveDelayMs;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

bool removeIfNotOurs (const juce::File& file)
{
    if (! file.existsAsFile())
        return true;

    juce::MemoryBlock bytes;
    // A file larger than the largest accepted XML is deleted without being read.
    const bool small = file.getSize() <= static_cast<juce::int64> (VOK::HostState::largestAcceptedXml);

    if (small && file.loadFileAsData (bytes))
    {
        const auto text = VOK::textFromBytes (bytes.getData(), bytes.getSize());
        // The decoded text must give back exactly the file's bytes; otherwise the file was not
        // well-formed UTF-8.
        const bool wellFormedUtf8 = text.getNumBytesAsUTF8() == bytes.getSize()
                                    && std::memcmp (text.toRawUTF8(), bytes.getData(), bytes.getSize()) == 0;

        if (wellFormedUtf8 && VOK::HostState::parseUntrustedXml (text) != nullptr)
            return true;
    }

    // Returns false only when a foreign file cannot be deleted.
    return file.deleteFile();
}

void removeFilesNotOurs (const juce::PropertiesFile::Options& options)
{
    // Checks both the all-users file and the per-user file, whichever storageOptions chooses.
    for (const bool allUsers : { true, false })
    {
        auto candidate = options;
        candidate.commonToAllUsers = allUsers;
        removeIfNotOurs (candidate.getDefaultFile());
    }
}

bool isUsableScale (double scale)
{
    return std::isfinite (scale) && scale >= smallestScale && scale <= largestScale;
}

double readScale (juce::PropertySet* settings)
{
    if (settings == nullptr)
        return defaultScale;

    // getDoubleValue reads "abc" as 0 and "nan" or "inf" as what they say; all of them mean no scale.
    const auto stored = settings->getDoubleValue (scaleFactorKey, defaultScale);
    return isUsableScale (stored) ? stored : defaultScale;
}

double fitScaleToArea (double scale, juce::Rectangle<int> designSize, juce::Rectangle<int> area)
{
    if (area.isEmpty() || designSize.isEmpty())
        return scale;

    // For a design of 800x600 in a 1600x900 area, fitting is min(2, 1.5) = 1.5, so a scale of 2
    // becomes 1.5; the result never goes below smallestScale, even if that overflows the area.
    const auto fitting = juce::jmin (static_cast<double> (area.getWidth()) / designSize.getWidth(),
                                     static_cast<double> (area.getHeight()) / designSize.getHeight());
    return juce::jmax (smallestScale, juce::jmin (scale, fitting));
}

bool storeScale (juce::PropertySet* settings, double scale)
{
    if (settings == nullptr || ! isUsableScale (scale))
        return false;

    settings->setValue (scaleFactorKey, scale);
    return true;
}
} // namespace EditorSettings
