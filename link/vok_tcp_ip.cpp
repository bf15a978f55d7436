#include "link/vok_tcp_ip.h"

#include "core/vok_ids.h"
#include "link/vok_publish.h"

namespace VOK
{
TcpIp::TcpIp (juce::ValueTree& stateTree, StateMirror& stateMirror)
    : port (static_cast<int> (stateTree.getProperty (IDs::HTTP_PORT, 80))),
      state (stateTree),
      mirror (stateMirror),
      deviceIpValue (state.getPropertyAsValue (IDs::DEVICE_IP, nullptr))
{
    state.addListener (this);
}

TcpIp::~TcpIp()
{
    state.removeListener (this);
}

void TcpIp::setIP (const juce::String& address)
{
    publishProperty (state, IDs::SLAVE_CONNECTED_IP, address);
}

void TcpIp::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == IDs::DEVICE_IP)
        state.setProperty (IDs::SLAVE_CONNECTED_IP, deviceIpValue.toString(), nullptr);
}

void TcpIp::valueTreeRedirected (juce::ValueTree&)
{
    deviceIpValue.referTo (state.getPropertyAsValue (IDs::DEVICE_IP, nullptr));
}
} // namespace VOK
