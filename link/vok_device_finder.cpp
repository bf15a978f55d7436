#include "link/vok_device_finder.h"

#include "core/vok_ids.h"

namespace VOK
{
DeviceFinder::DeviceFinder (TcpIp* tcpIpToUse, Broadcast* broadcastToUse, juce::ValueTree& stateTree, StateMirror& stateMirror)
    : tcpIp (tcpIpToUse),
      broadcast (broadcastToUse),
      state (stateTree),
      mirror (stateMirror),
      dnameArray (IDs::DNAME_ARRAY)
{
    state.addListener (this);
    state.appendChild (dnameArray, nullptr);
}

DeviceFinder::~DeviceFinder()
{
    state.removeListener (this);
}
} // namespace VOK
