/*
 * Copies four text properties, the two ports and the init flag out of the state tree so that other
 * threads can read them. sync runs on the message thread, and the text getters return their copies
 * under the same spin lock that sync uses.
 */
#include "core/StateMirror.h"

#include "core/vok_ids.h"

namespace VOK
{
StateMirror::StateMirror (juce::ValueTree& stateToMirror) : state (stateToMirror)
{
    sync();
    state.addListener (this);
}

StateMirror::~StateMirror()
{
    state.removeListener (this);
}

void StateMirror::sync()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto deviceIpNow = state[IDs::DEVICE_IP].toString();
    auto serialNow = state[IDs::SERIAL].toString();
    auto slaveIpNow = state[IDs::SLAVE_CONNECTED_IP].toString();
    auto deviceNameNow = state[IDs::DEVICE_NAME].toString();

    {
        const juce::SpinLock::ScopedLockType lock (textLock);
        // The strings are read before locking, so the lock covers only the swaps and readers never
        // wait on tree access.
        deviceIpCopy.swapWith (deviceIpNow);
        serialCopy.swapWith (serialNow);
        slaveConnectedIpCopy.swapWith (slaveIpNow);
        deviceNameCopy.swapWith (deviceNameNow);
    }

    devicePortCopy = static_cast<int> (state.getProperty (IDs::DEVICE_PORT, 0));
    // An unset HTTP port reads as 80.
    httpPortCopy = static_cast<int> (state.getProperty (IDs::HTTP_PORT, 80));
    pluginInitCopy = static_cast<bool> (state.getProperty (IDs::PLUGIN_INIT, false));
}

juce::String StateMirror::deviceIp() const
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    return deviceIpCopy;
}

juce::String StateMirror::serial() const
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    return serialCopy;
}

juce::String StateMirror::slaveConnectedIp() const
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    return slaveConnectedIpCopy;
}

juce::String StateMirror::deviceName() const
{
    const juce::SpinLock::ScopedLockType lock (textLock);
    return deviceNameCopy;
}
} // namespace VOK
