#include "core/vok_preset_panel.h"

#include "core/vok_ids.h"

namespace Service
{
namespace
{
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
} // namespace

const juce::Identifier PresetManager::presetNameProperty { "presetName" };

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (state),
      presetsDirectory (defaultPresetsDirectory())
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
}
} // namespace Service
