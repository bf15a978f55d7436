// Host state: saving the state tree, restoring a project, and the paired serial.
#include "PluginProcessor.h"

#include "StatePoster.h"
#include "vok_ids.h"
#include "vok_link_results.h"
#include "vok_reconnection_search.h"

namespace VOK
{
juce::ValueTree PluginProcessor::copyStateForSaving()
{
    // On the message thread the live tree is the source. Elsewhere the tree may be changing under
    // the message thread, so the copy comes from the cache, with every parameter's current value.
    auto copy = juce::MessageManager::existsAndIsCurrentThread() ? apvts.copyState() : savedStateCache->copy();

    for (auto paramChild : copy)
    {
        if (! paramChild.hasType (IDs::PARAM))
            continue;

        if (auto* value = apvts.getRawParameterValue (paramChild[IDs::PARAM_ID].toString()))
            paramChild.setProperty (IDs::PARAM_VALUE, value->load(), nullptr);
    }

    return copy;
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto copy = copyStateForSaving();

    destData.reset();

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);

    writeDeviceSettingsFile (copy);
}

void PluginProcessor::writeDeviceSettingsFile (const juce::ValueTree& savedState) const
{
    const auto deviceList = savedState.getChildWithName (IDs::DEVICE_IP_LIST);

    if (! deviceList.isValid() || deviceList.getNumChildren() == 0)
        return;

    juce::ValueTree settings ("VOKState");
    settings.appendChild (deviceList.createCopy(), nullptr);
    settings.setProperty (IDs::DEVICE_IP, savedState[IDs::DEVICE_IP].toString(), nullptr);
    settings.setProperty (IDs::SERIAL, savedState[IDs::SERIAL].toString(), nullptr);

    const auto pathText = savedState[IDs::APPDATA_PATH].toString();

    if (pathText.isEmpty() || ! juce::File::isAbsolutePath (pathText))
        return;

    const juce::File folder (pathText);

    if (! folder.isDirectory() && ! folder.createDirectory())
        return;

    if (auto xml = settings.createXml())
        xml->writeTo (folder.getChildFile ("device_settings.xml"));
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto restore = HostState::readStateBlock (data, sizeInBytes, apvts.state.getType().toString());

    if (! restore)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        applyRestore (*restore);
    else
        applyRestoreOnHostThread (*restore);
}

bool PluginProcessor::restoreFindsTheRightDevice (const juce::String& serial)
{
    setSavedSerial (serial);
    return tcpIp->checkSocketConnection() == probeAnswered && deviceFinder->checkRightDevice (0) == identityConfirmed;
}

void PluginProcessor::setRestoredParameters (const HostState::Restore& restore)
{
    for (const auto& [id, rawValue] : restore.parameterValues)
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (rawValue)));
}

void PluginProcessor::applyRestore (const HostState::Restore& restore)
{
    const auto serial = ReconnectionSearch::isUsableSerial (restore.serial) ? restore.serial : juce::String();
    const bool deviceConfirmed = restoreFindsTheRightDevice (serial);

    const juce::ScopedValueSetter<bool> insideRestore (restoring, true);

    if (deviceConfirmed)
        finishRestore (true, false);

    setRestoredParameters (restore);
    finishRestore (false, serial.isNotEmpty());
}

void PluginProcessor::applyRestoreOnHostThread (const HostState::Restore& restore)
{
    // The host reads the parameters back as soon as this returns, so they are set here; the state
    // tree's part of the restore follows on the message thread, in the same order.
    const auto serial = ReconnectionSearch::isUsableSerial (restore.serial) ? restore.serial : juce::String();
    const bool deviceConfirmed = restoreFindsTheRightDevice (serial);

    holdBackRestoredValues = deviceConfirmed || stateMirror->pluginInit();
    setRestoredParameters (restore);
    holdBackRestoredValues = false;

    postToMessageThread (*this, [deviceConfirmed, hasSerial = serial.isNotEmpty()] (PluginProcessor& processor) {
        processor.finishRestore (deviceConfirmed, hasSerial);
    });
}

void PluginProcessor::finishRestore (bool deviceConfirmed, bool hasSerial)
{
    auto& state = apvts.state;
    const juce::ScopedValueSetter<bool> insideRestore (restoring, true);

    if (deviceConfirmed)
    {
        pluginInitValue = true;

        // The device's next report sets the parameters, even when it repeats the last one.
        state.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
        state.setProperty (IDs::UDP_JSON_DATA_COMP, juce::String(), nullptr);
    }

    if (! hasSerial)
        return;

    pluginInitValue = false;
    pushParamsOnReconnect = true;

    // A device already linked gets the project's values through a search that confirms it.
    if (static_cast<bool> (state.getProperty (IDs::CONNECTION, false)))
        kickReconnect();
}

juce::String PluginProcessor::getSavedSerial() const
{
    const juce::SpinLock::ScopedLockType lock (savedSerialLock);
    return savedSerial;
}

void PluginProcessor::setSavedSerial (const juce::String& serial)
{
    const juce::SpinLock::ScopedLockType lock (savedSerialLock);
    savedSerial = serial;
}
} // namespace VOK
