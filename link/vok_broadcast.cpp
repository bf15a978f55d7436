#include "link/vok_broadcast.h"

#include "core/vok_ids.h"

namespace VOK
{
Broadcast::Broadcast (juce::ValueTree& stateTree, StateMirror& stateMirror)
    : state (stateTree),
      mirror (stateMirror),
      deviceName (stateTree[IDs::DEVICE_NAME].toString()),
      deviceIpList (IDs::DEVICE_IP_LIST)
{
    state.appendChild (deviceIpList, nullptr);
    state.addListener (this);
}

Broadcast::~Broadcast()
{
    state.removeListener (this);
    jobPool.removeAllJobs (true, 3000);
}
} // namespace VOK
