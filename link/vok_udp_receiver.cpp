#include "link/vok_udp_receiver.h"

#include "core/vok_ids.h"

namespace VOK
{
UDPReceiver::UDPReceiver (juce::AudioProcessorValueTreeState& stateToUse, StateMirror& stateMirror)
    : juce::Thread ("UDP Receiver Thread"),
      apvts (stateToUse),
      mirror (stateMirror),
      deviceIpValue (apvts.state.getPropertyAsValue (IDs::DEVICE_IP, nullptr)),
      devicePortValue (apvts.state.getPropertyAsValue (IDs::DEVICE_PORT, nullptr)),
      knobsJsonValue (apvts.state.getPropertyAsValue (IDs::UDP_JSON_DATA_KNOBS, nullptr)),
      compJsonValue (apvts.state.getPropertyAsValue (IDs::UDP_JSON_DATA_COMP, nullptr))
{
    apvts.state.setProperty (IDs::MANUAL_OVERRIDE, false, nullptr);
    apvts.state.addListener (this);
}

UDPReceiver::~UDPReceiver()
{
    apvts.state.removeListener (this);
    signalThreadShouldExit();
    stopThread (5000);
    masterReference.clear();
}
} // namespace VOK
