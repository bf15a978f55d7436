#include "vok_preset_panel.h"

#include "HostState.h"
#include "vok_text_from_bytes.h"
#include "vok_ids.h"

#include <climits>

namespace Service
{
namespace
{
// The listing walks this many folders below the presets folder and no deeper.
constexpr int deepestFolder = 16;

// The longest file or folder name the file system takes, in bytes.
constexpr int longestFileName = 255;

// The longest path the system takes, in bytes, with the zero that ends it.
constexpr int longestPath = PATH_MAX;

// A preset is written to a temporary file beside it first, whose name adds "_temp" and up to
// eight hex digits to the preset's.
constexpr int temporaryNameExtra = 13;

juce::File defaultPresetsDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Velmora Audio Brelvantik")
        .getChildFile ("Quovanterklinsar")
        .getChildFile ("Presets");
}

juce::ValueTree getOrAppendChild (juce::ValueTree& parent, const juce::Identifier& type)
{
    auto child = parent.getChildWithName (type);

    if (! child.isValid())
    {
        child = juce::ValueTree (type);
        parent.appendChild (child, nullptr);
    }

    return child;
}

// Every child of a runtime type goes, however many there are (searches append a SERIAL_ARRAY child
// for each foreign device they meet).
void removeRuntimeChildren (juce::ValueTree& root)
{
    for (int i = root.getNumChildren(); --i >= 0;)
        if (runtimeChildren().contains (root.getChild (i).getType()))
            root.removeChild (i, nullptr);
}

// A preset whose parameter values are not numbers is not one of ours: it loads nothing.
bool hasOnlyNumericParameterValues (const juce::ValueTree& root)
{
    for (const auto& child : root)
        if (child.hasType (VOK::IDs::PARAM) && child.hasProperty (VOK::IDs::PARAM_VALUE)
            && ! VOK::HostState::isNumberText (child[VOK::IDs::PARAM_VALUE].toString()))
            return false;

    return true;
}

// Keeps the parameters in ascending ID order, as the parameter state creates them, whatever order
// the file had; other children keep their order after them.
void sortParamChildren (juce::ValueTree& root)
{
    struct ParamsFirstById
    {
        static int compareElements (const juce::ValueTree& a, const juce::ValueTree& b)
        {
            const bool aIsParam = a.hasType (VOK::IDs::PARAM), bIsParam = b.hasType (VOK::IDs::PARAM);

            if (aIsParam != bIsParam)
                return aIsParam ? -1 : 1;

            return aIsParam ? a[VOK::IDs::PARAM_ID].toString().compare (b[VOK::IDs::PARAM_ID].toString()) : 0;
        }
    } comparator;

    root.sort (comparator, nullptr, true);
}

// Files found by walking the folder; links to folders are not followed, so a link that points
// back up the tree cannot make the walk endless.
void collectPresetFiles (const juce::File& folder, const juce::String& pattern, juce::Array<juce::File>& found,
                         int depth)
{
    if (depth > deepestFolder)
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();

        if (entry.isDirectory())
        {
            if (! file.isSymbolicLink())
                collectPresetFiles (file, pattern, found, depth + 1);
        }
        else if (file.getFileName().matchesWildcard (pattern, true))
        {
            found.add (file);
        }
    }
}
} // namespace

const juce::Array<juce::Identifier>& runtimeChildren()
{
    using namespace VOK;
    static const juce::Array<juce::Identifier> children { IDs::DEVICE_IP_LIST, IDs::SERIAL_ARRAY, IDs::DNAME_ARRAY };
    return children;
}

const juce::Array<juce::Identifier>& runtimeProperties()
{
    using namespace VOK;
    static const juce::Array<juce::Identifier> properties { IDs::SERIAL,
                                                            IDs::SERIAL_ALERT_WRONG_SERIAL,
                                                            IDs::DEVICE_IP,
                                                            IDs::DEVICE_PORT,
                                                            IDs::SLAVE_CONNECTED_IP,
                                                            IDs::SLAVE_INDEX,
                                                            IDs::DEVICE_COUNT,
                                                            IDs::DEVICE_CHECKER,
                                                            IDs::DEVICE_FINDER,
                                                            IDs::DEVICE_FINDER_RESULT,
                                                            IDs::DEVICE_FINDER_SEARCHING,
                                                            IDs::DEVICE_NAME,
                                                            IDs::DEVICE_VOK_TYPE,
                                                            IDs::CONNECTION,
                                                            IDs::BROADCAST,
                                                            IDs::BROADCAST_DOWN,
                                                            IDs::SEARCHING_DEVICE_NUMBER,
                                                            IDs::UDP_CONNECTED,
                                                            IDs::UDP_CONNECTION_REASON,
                                                            IDs::UDP_JSON_DATA,
                                                            IDs::UDP_JSON_DATA_KNOBS,
                                                            IDs::UDP_JSON_DATA_COMP,
                                                            IDs::PLUGIN_INIT,
                                                            IDs::MOUSE_DRAG,
                                                            IDs::APPDATA_PATH,
                                                            IDs::HTTP_PORT,
                                                            IDs::MANUAL_OVERRIDE };
    return properties;
}

void stripParamOverrides (juce::ValueTree tree)
{
    for (auto child : tree)
    {
        auto overrideChild = child.getChildWithName (VOK::IDs::MANUAL_OVERRIDE);

        if (overrideChild.isValid())
            child.removeChild (overrideChild, nullptr);
    }
}

namespace
{
// What a preset holds of a state: everything but the device link's runtime state.
void stripRuntimeState (juce::ValueTree& root)
{
    removeRuntimeChildren (root);

    for (const auto& id : runtimeProperties())
        root.removeProperty (id, nullptr);

    stripParamOverrides (root);
}

// What a loaded preset leaves in the state is written into every later save, escaped as the
// framework writes it (a character that a file held as it is may become a reference), beside the
// device link's own texts. The state's reader takes both together while this share keeps within
// the file bounds.
bool leavesAShareEverySaveReadsBack (const juce::ValueTree& loaded)
{
    auto share = loaded.createCopy();
    stripRuntimeState (share);
    const auto xml = share.createXml();

    return xml != nullptr
           && VOK::HostState::readsInLinearTime (VOK::HostState::xmlReadingCost (xml->toString (
                                                     juce::XmlElement::TextFormat().singleLine().withoutHeader())),
                                                 VOK::HostState::fileReadingBounds);
}

// Whether the device holds a knob is the device's state, not the preset's: the flags go over to the
// new tree, so a lit override lamp stays lit through a preset load.
void carryParamOverrides (const juce::ValueTree& from, juce::ValueTree& to)
{
    for (auto child : to)
    {
        const auto overrideChild = from.getChildWithProperty (VOK::IDs::PARAM_ID, child[VOK::IDs::PARAM_ID])
                                       .getChildWithName (VOK::IDs::MANUAL_OVERRIDE);

        if (overrideChild.isValid())
            child.appendChild (overrideChild.createCopy(), nullptr);
    }
}
} // namespace

const juce::Identifier PresetManager::presetNameProperty { "presetName" };

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (state), presetsDirectory (defaultPresetsDirectory())
{
    if (! presetsDirectory.exists())
        presetsDirectory.createDirectory();

    valueTreeState.state.addListener (this);
    currentPreset.referTo (valueTreeState.state.getPropertyAsValue (presetNameProperty, nullptr));
    deviceIpList = getOrAppendChild (valueTreeState.state, VOK::IDs::DEVICE_IP_LIST);
}

PresetManager::~PresetManager()
{
    valueTreeState.state.removeListener (this);
}

juce::StringArray PresetManager::getAllPresets() const
{
    juce::StringArray names;

    if (! presetsDirectory.isDirectory())
        return names;

    juce::Array<juce::File> files;
    collectPresetFiles (presetsDirectory, "*." + presetExtension, files, 0);

    for (const auto& file : files)
    {
        const auto relative = file.getRelativePathFrom (presetsDirectory).replaceCharacter ('\\', '/');
        const auto name = relative.dropLastCharacters (presetExtension.length() + 1);

        // Only names that load their own file are listed: "Loud.FXB" would stand for "Loud.fxb",
        // "a\b.fxb" (listed with "/") for a file in a folder "a", "..\x.fxb" for one outside.
        // Saving refuses such names by the same rule, so what is saved is listed.
        if (getPresetFile (name) == file)
            names.add (name);
    }

    names.sortNatural();
    return names;
}

juce::File PresetManager::getPresetFile (const juce::String& presetName) const
{
    // Names come from shared preset folders and from the save dialog. The path is built on the
    // folder's own (so a leading "~" is a folder name, not the home folder), and a name that breaks
    // the naming rule names no file: load, save and delete then do nothing.
    if (problemWithName (presetName).isNotEmpty())
        return {};

    const juce::File file (presetsDirectory.getFullPathName() + "/" + presetName + "." + presetExtension);
    return file.isAChildOf (presetsDirectory) ? file : juce::File();
}

juce::String PresetManager::problemWithName (const juce::String& presetName) const
{
    if (presetName.isEmpty())
        return "The name is empty.";

    // The listing reads a backslash as a folder separator, so a file name holding one is never listed.
    if (presetName.containsChar ('\\'))
        return "A preset name cannot contain \"\\\".";

    const auto parts = juce::StringArray::fromTokens (presetName, "/", {});

    for (const auto& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return "A preset name cannot hold an empty folder name, nor \".\" or \"..\".";

    if (parts.size() > deepestFolder + 1)
        return "A preset can lie at most " + juce::String (deepestFolder) + " folders deep in the presets folder.";

    // The file's own name carries "." and the extension too, and so does its temporary file's.
    const auto fileNameExtra =
        temporaryNameExtra + 1 + static_cast<int> (juce::String (fileExtension).getNumBytesAsUTF8());

    for (int i = 0; i < parts.size(); ++i)
        if (static_cast<int> (parts[i].getNumBytesAsUTF8()) + (i == parts.size() - 1 ? fileNameExtra : 0)
            > longestFileName)
            return "A folder or file name in the preset name is too long.";

    // Deep folders of long names can make a path longer than the system opens, however short each name.
    const auto pathBytes = static_cast<int> (presetsDirectory.getFullPathName().getNumBytesAsUTF8()) + 1
                           + static_cast<int> (presetName.getNumBytesAsUTF8()) + fileNameExtra;

    if (pathBytes >= longestPath)
        return "The preset's path would be longer than the system allows.";

    return {};
}

void PresetManager::loadPreset (const juce::String& presetName)
{
    if (presetName.isEmpty())
        return;

    const auto file = getPresetFile (presetName);

    if (! file.existsAsFile() || file.getSize() > static_cast<juce::int64> (VOK::HostState::largestAcceptedXml))
        return;

    juce::MemoryBlock content;

    if (! file.loadFileAsData (content))
        return;

    const auto xml = VOK::HostState::parseUntrustedXml (VOK::textFromBytes (content.getData(), content.getSize()));

    if (xml == nullptr)
        return;

    const auto& current = valueTreeState.state;
    auto loaded = juce::ValueTree::fromXml (*xml);

    if (! loaded.isValid() || ! hasOnlyNumericParameterValues (loaded) || ! leavesAShareEverySaveReadsBack (loaded))
        return;

    // Loaded as the state's own type whatever the file's root says, so the next project reload
    // still recognises the state.
    juce::ValueTree newState (current.getType());
    newState.copyPropertiesAndChildrenFrom (loaded, nullptr);

    for (const auto& id : runtimeProperties())
    {
        if (current.hasProperty (id))
            newState.setProperty (id, current[id], nullptr);
        else
            newState.removeProperty (id, nullptr);
    }

    removeRuntimeChildren (newState);
    stripParamOverrides (newState);

    // Each parameter ends at the file's value, read as a finite number, or at its default when the
    // file has none for it.
    for (auto* parameter : valueTreeState.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        auto paramChild = newState.getChildWithProperty (VOK::IDs::PARAM_ID, id);

        if (! ranged->isAutomatable())
        {
            newState.removeChild (paramChild, nullptr);
            newState.appendChild (current.getChildWithProperty (VOK::IDs::PARAM_ID, id).createCopy(), nullptr);
            continue;
        }

        const auto value =
            paramChild.isValid() && paramChild.hasProperty (VOK::IDs::PARAM_VALUE)
                ? static_cast<float> (VOK::HostState::leadingNumber (paramChild[VOK::IDs::PARAM_VALUE].toString()))
                : ranged->convertFrom0to1 (ranged->getDefaultValue());

        if (! paramChild.isValid())
        {
            paramChild = juce::ValueTree (VOK::IDs::PARAM);
            paramChild.setProperty (VOK::IDs::PARAM_ID, id, nullptr);
            newState.appendChild (paramChild, nullptr);
        }

        paramChild.setProperty (VOK::IDs::PARAM_VALUE, value, nullptr);
    }

    sortParamChildren (newState);
    carryParamOverrides (current, newState);

    for (int i = 0; i < current.getNumChildren(); ++i)
        if (runtimeChildren().contains (current.getChild (i).getType()))
            newState.appendChild (current.getChild (i).createCopy(), nullptr);

    valueTreeState.replaceState (newState);
    currentPreset = presetName;
}

juce::String PresetManager::nameForChosenFile (const juce::File& chosenFile) const
{
    const auto baseName = chosenFile.getFileNameWithoutExtension();
    const auto parent = chosenFile.getParentDirectory();

    if (baseName.isEmpty() || ! chosenFile.isAChildOf (presetsDirectory) || parent == presetsDirectory)
        return baseName;

    return parent.getRelativePathFrom (presetsDirectory) + "/" + baseName;
}

juce::String PresetManager::savePreset (const juce::File& chosenFile)
{
    const auto name = nameForChosenFile (chosenFile);

    if (getPresetFile (name) == juce::File())
        return {};

    currentPreset = name;

    auto copy = valueTreeState.copyState();
    stripRuntimeState (copy);

    for (auto* parameter : valueTreeState.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ! ranged->isAutomatable())
            copy.removeChild (copy.getChildWithProperty (VOK::IDs::PARAM_ID, ranged->getParameterID()), nullptr);

    const auto file = getPresetFile (name);

    if (! file.getParentDirectory().createDirectory())
        return name;

    if (auto xml = copy.createXml())
        xml->writeTo (file);

    return name;
}

void PresetManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property != VOK::IDs::DEVICE_IP)
        return;

    tree.setProperty (presetNameProperty, juce::String(), nullptr);
    currentPreset = juce::String();
}

void PresetManager::valueTreeRedirected (juce::ValueTree&)
{
    currentPreset.referTo (valueTreeState.state.getPropertyAsValue (presetNameProperty, nullptr));

    // The new tree carries a copy of the device list; that copy is the one to keep.
    auto listInNewState = valueTreeState.state.getChildWithName (VOK::IDs::DEVICE_IP_LIST);

    if (listInNewState.isValid())
        deviceIpList = listInNewState;
}
} // namespace Service
