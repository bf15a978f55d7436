#pragma once

#include "StateMirror.h"
#include "vok_broadcast.h"
#include "vok_device_finder.h"
#include "vok_tcp_ip.h"

#include <atomic>
#include <functional>
#include <optional>

namespace VOK
{
// One run of the search for the device to talk to, on a worker thread: confirm the stored device by
// its serial, else check the device at DEVICE_IP or sweep and choose, else take the first device of
// the last sweep that still tells its serial (the paired one first), else listen on UDP port 50002
// and ask every sender. It publishes the search status as it goes and returns the device it settled
// on, with the port of its state stream.
class ReconnectionSearch
{
public:
    struct Target
    {
        juce::String address, serial;
        int port = 0; // as the device's "/info" page gave it: the port, 0 or -1
    };

    ReconnectionSearch (DeviceFinder& finder, TcpIp& tcpIp, Broadcast& broadcast, StateMirror& mirror,
                        const std::atomic<bool>& shuttingDown, std::function<juce::String()> savedSerial);

    std::optional<Target> run();

    static constexpr int listeningPort = 50002;
    static constexpr int listeningWindowMs = 1500;
    static constexpr int mostSendersAsked = 16;

    // A serial that can name a device: not empty and not the text of a failed read.
    static bool isUsableSerial (const juce::String& serial);

private:
    enum class NextStep
    {
        chooseFromLastSweep,
        listen
    };

    std::optional<Target> confirmStoredDevice();
    IdentityResult checkDeviceAtAddress();
    NextStep settle (IdentityResult identity);
    std::optional<Target> chooseFromLastSweep();
    std::optional<Target> listenForSenders();

    // The candidates with the one of the paired serial moved to the front, the rest in their order.
    juce::Array<Target> pairedFirst (juce::Array<Target> candidates) const;
    // The first candidate whose "/dinfo" page gives a usable serial now, with that serial.
    std::optional<Target> firstThatAnswers (const juce::Array<Target>& candidates);

    juce::StringArray collectSenders();
    juce::String serialOrKnown (const juce::String& address, const juce::String& knownSerial);
    juce::String wantedSerial() const;
    bool stopping() const { return shuttingDown.load(); }

    DeviceFinder& finder;
    TcpIp& tcpIp;
    Broadcast& broadcast;
    StateMirror& mirror;
    const std::atomic<bool>& shuttingDown;
    const std::function<juce::String()> savedSerial;

    // What this run chose or passed to setIP: its own writes reach the tree only later.
    juce::String checkedAddress, sweptAddress, lastAddressGivenToSetIP;

    JUCE_DECLARE_NON_COPYABLE (ReconnectionSearch)
};
} // namespace VOK
