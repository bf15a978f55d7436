#pragma once

#include "core/StateMirror.h"
#include "link/vok_broadcast.h"
#include "link/vok_publish.h"
#include "link/vok_tcp_ip.h"

namespace VOK
{
// Answers the questions of pairing: the serial and the state port of the device at an address,
// whether the device at DEVICE_IP is the paired one, and which device a sweep's results offer.
// Runs on the message thread or on the processor's pool threads; writes the state tree only
// through the message thread.
class DeviceFinder : private juce::ValueTree::Listener
{
public:
    DeviceFinder (TcpIp* tcpIp, Broadcast* broadcast, juce::ValueTree& state, StateMirror& mirror);
    ~DeviceFinder() override;

    void publishProperty (const juce::Identifier& id, const juce::var& value) const;

    // The serial from the device's "/dinfo" page, or "Error".
    juce::String getSerialFromDevice (const juce::String& address) const;

    // The UDP port of the device's state stream from its "/info" page: the port (published as
    // DEVICE_PORT), 0 when the page leaves its place empty, -1 when there is none.
    int getDevicePort (const juce::String& address) const;

    // Runs a sweep and chooses a device from it: 1 chosen (its address in chosenAddress), -1 no
    // interface or no readable serial, -2 the single device does not answer, -10 nothing found,
    // 12 several found but none with the paired serial, 10 several found and no serial readable.
    int doABroadcast (juce::String* chosenAddress = nullptr);

    // Whether the device at DEVICE_IP is the paired one: 1 yes, 2 right kind with another serial,
    // -1 not the device, -2 no answer.
    int checkRightDevice (int);

    // Message thread: records a serial that a search passed over as a SERIAL_ARRAY entry of the
    // root, once per serial, for at most mostForeignSerials serials of at most longestListedSerial
    // characters (devices have ten). Searches meet the same devices again and again, peers answer
    // what they like, and whatever the state holds travels in every saved project.
    static void listForeignSerial (juce::ValueTree& root, const juce::String& serial);
    static constexpr int mostForeignSerials = 64;
    static constexpr int longestListedSerial = 64;

    enum Result
    {
        chosen = 1,
        noInterfaceOrSerial = -1,
        singleDeviceSilent = -2,
        nothingFound = -10,
        severalWithoutSerial = 10,
        severalNoneWithPairedSerial = 12
    };

private:
    bool probeUpToThreeTimes (const juce::String& address) const;

    TcpIp* tcpIp;
    Broadcast* broadcast;
    juce::ValueTree& state;
    StateMirror& mirror;
    juce::ValueTree dnameArray;
    juce::CriticalSection portLock;
    StatePoster poster;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceFinder)
};
} // namespace VOK
