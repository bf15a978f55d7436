#include "EditorSettings.h"

#include <cmath>

namespace EditorSettings
{
namespace
{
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

bool storeScale (juce::PropertySet* settings, double scale)
{
    if (settings == nullptr || ! isUsableScale (scale))
        return false;

    settings->setValue (scaleFactorKey, scale);
    return true;
}
} // namespace EditorSettings
