/*
 * Keeps copies of a few state-tree properties so that threads other than the message thread can
 * read them without touching the tree. sync runs on the message thread: it swaps the four texts in
 * under a spin lock and stores the ports and the init flag. It runs at construction, and through
 * each Relay before any property change or redirection reaches a listener registered with
 * addListenerAfterCopies. Readers on the message thread go to the tree itself; others read the
 * copies.
 */
#include "StateMirror.h"

#include "vok_ids.h"

namespace VOK
{
namespace
{
// What juce::MessageManager::existsAndIsCurrentThread() answers, without the mutex it takes: a
// host's audio thread asks with every parameter change, and must not wait there. The message
// thread's id is set when the framework's loop starts on a thread, before any instance exists.
bool onMessageThread() noexcept
{
    // Without a manager there is no message thread, so every caller counts as off it and reads the
    // copies.
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}
} // namespace

// Stands in the tree's listener list for one listener: refreshes the copies, then passes the change on.
class StateMirror::Relay : public juce::ValueTree::Listener
{
public:
    Relay (StateMirror& mirrorToSync, juce::ValueTree::Listener& listenerToCall)
        : mirror (mirrorToSync), listener (listenerToCall)
    {
    }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        // Syncing first means that when the forwarded listener hands work to another thread, the
        // copies that thread reads already hold this change.
        mirror.sync();
        listener.valueTreePropertyChanged (tree, property);
    }

    // Child additions, removals and moves are forwarded without a sync, because the copies come
    // only from properties on the tree, which the property callback already covers.
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override
    {
        listener.valueTreeChildAdded (parent, child);
    }

    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override
    {
        listener.valueTreeChildRemoved (parent, child, index);
    }

    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override
    {
        listener.valueTreeChildOrderChanged (parent, oldIndex, newIndex);
    }

    void valueTreeParentChanged (juce::ValueTree& tree) override { listener.valueTreeParentChanged (tree); }

    void valueTreeRedirected (juce::ValueTree& tree) override
    {
        // A redirected tree may carry different values for every copied property, so the copies
        // are resynced before the listener runs.
        mirror.sync();
        listener.valueTreeRedirected (tree);
    }

    juce::ValueTree::Listener& target() const { return listener; }

private:
    StateMirror& mirror;
    juce::ValueTree::Listener& listener;
};

StateMirror::StateMirror (juce::ValueTree& stateToMirror) : state (stateToMirror)
{
    sync();
    state.addListener (this);
}

StateMirror::~StateMirror()
{
    // The relays are registered with the tree but not owned by it, so each must leave its listener
    // list before the container destroys it.
    for (auto& relay : relays)
        state.removeListener (relay.get());

    state.removeListener (this);
}

void StateMirror::addListenerAfterCopies (juce::ValueTree::Listener& listener)
{
    relays.push_back (std::make_unique<Relay> (*this, listener));
    state.addListener (relays.back().get());
}

// Only the first relay for this listener is removed; a listener added twice needs two calls, and
// an unknown listener leaves everything unchanged.
void StateMirror::removeListenerAfterCopies (juce::ValueTree::Listener& listener)
{
    for (auto it = relays.begin(); it != relays.end(); ++it)
    {
        if (&(*it)->target() == &listener)
        {
            state.removeListener (it->get());
            // erase invalidates the iterator, so the loop ends here.
            relays.erase (it);
            return;
        }
    }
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
        deviceIpCopy.swapWith (deviceIpNow);
        serialCopy.swapWith (serialNow);
        slaveConnectedIpCopy.swapWith (slaveIpNow);
        deviceNameCopy.swapWith (deviceNameNow);
    }

    devicePortCopy = static_cast<int> (state.getProperty (IDs::DEVICE_PORT, 0));
    httpPortCopy = static_cast<int> (state.getProperty (IDs::HTTP_PORT, defaultHttpPort));
    pluginInitCopy = static_cast<bool> (state.getProperty (IDs::PLUGIN_INIT, false));
}

// On the message thread the tree itself is the freshest source, even inside a listener that runs
// before the mirror's own; elsewhere the copies are.
juce::String StateMirror::readText (const juce::Identifier& id, const juce::String& copy) const
{
    if (onMessageThread())
        return state[id].toString();

    const juce::SpinLock::ScopedLockType lock (textLock);
    return copy;
}

juce::String StateMirror::deviceIp() const
{
    return readText (IDs::DEVICE_IP, deviceIpCopy);
}
juce::String StateMirror::serial() const
{
    return readText (IDs::SERIAL, serialCopy);
}
juce::String StateMirror::slaveConnectedIp() const
{
    return readText (IDs::SLAVE_CONNECTED_IP, slaveConnectedIpCopy);
}
juce::String StateMirror::deviceName() const
{
    return readText (IDs::DEVICE_NAME, deviceNameCopy);
}

int StateMirror::devicePort() const
{
    // Off the message thread the numbers come from the copies' loads, without taking the text
    // lock.
    return onMessageThread() ? static_cast<int> (state.getProperty (IDs::DEVICE_PORT, 0)) : devicePortCopy.load();
}

int StateMirror::httpPort() const
{
    return onMessageThread() ? static_cast<int> (state.getProperty (IDs::HTTP_PORT, defaultHttpPort))
                             : httpPortCopy.load();
}

bool StateMirror::pluginInit() const
{
    return onMessageThread() ? static_cast<bool> (state.getProperty (IDs::PLUGIN_INIT, false)) : pluginInitCopy.load();
}
} // namespace VOK
