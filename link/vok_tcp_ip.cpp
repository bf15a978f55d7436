/*
 * The device link's TCP side: fetch turns one socket-layer GET into a site result code, getSite
 * keeps the last answered text under a lock, and the probes only test that the port accepts a
 * connection. A single stopping flag, read through stopCondition, cuts short every wait, and as a
 * tree listener the class copies each DEVICE_IP change into SLAVE_CONNECTED_IP.
 */
#include "vok_tcp_ip.h"

#include "StatePoster.h"
#include "vok_ids.h"

namespace VOK
{
namespace
{
constexpr int probeTimeoutMs = 1000;

// A device busy with something else may miss one probe; three misses in a row mean it is gone.
constexpr int probesBeforeGivingUp = 3;
} // namespace

// HTTP_PORT is read once here; a later change in the tree does not move port.
TcpIp::TcpIp (juce::ValueTree& stateTree, StateMirror& stateMirror)
    : port (static_cast<int> (stateTree.getProperty (IDs::HTTP_PORT, defaultHttpPort))),
      state (stateTree),
      mirror (stateMirror),
      deviceIpValue (state.getPropertyAsValue (IDs::DEVICE_IP, nullptr)),
      poster (stateTree)
{
    state.addListener (this);
}

TcpIp::~TcpIp()
{
    state.removeListener (this);
}

TcpIp::Answer TcpIp::fetch (const juce::String& path, const juce::String& host)
{
    // An empty path or host gives siteNothingToAsk without connecting.
    if (path.isEmpty() || host.isEmpty())
        return { siteNothingToAsk, {} };

    // The host also goes out as the Host header. The default limits give 2 s to connect, 2 s of
    // silence, 5 s in all and 64 KiB.
    const auto answer = Net::httpGet (host, port, path, host, Net::GetLimits {}, stopCondition());

    switch (answer.outcome)
    {
        case Net::GetAnswer::Outcome::answered:
            return { siteAnswered, answer.text };
        case Net::GetAnswer::Outcome::sendFailed:
            return { siteSendFailed, {} };
        case Net::GetAnswer::Outcome::noConnection:
            break;
    }

    // A host that cannot be resolved, or a stop before connecting, also ends here.
    return { siteNoConnection, {} };
}

int TcpIp::getSite (int, const juce::String& path, bool, juce::String& host)
{
    const auto answer = fetch (path, host);

    // Only an answered request replaces lastResponse; a failed one leaves the previous text in
    // place.
    if (answer.result == siteAnswered)
    {
        const juce::ScopedLock lock (responseLock);
        lastResponse = answer.text;
    }

    return answer.result;
}

juce::String TcpIp::getLastResponse() const
{
    const juce::ScopedLock lock (responseLock);
    return lastResponse;
}

int TcpIp::checkSocketConnection()
{
    return checkSocketConnection (mirror.deviceIp());
}

int TcpIp::checkSocketConnection (const juce::String& address)
{
    return Net::probeTcp (address, port, probeTimeoutMs, stopCondition()) ? probeAnswered : probeUnanswered;
}

bool TcpIp::answersAnyOfThreeProbes (const juce::String& address, const Net::ShouldStop& giveUp)
{
    // Each probe may wait up to a second, so an address that stays silent costs about three
    // seconds.
    for (int attempt = 0; attempt < probesBeforeGivingUp; ++attempt)
    {
        if (giveUp != nullptr && giveUp())
            return false;

        if (checkSocketConnection (address) == probeAnswered)
            return true;
    }

    return false;
}

Net::ShouldStop TcpIp::stopCondition()
{
    // The condition reads this object's flag, so it is usable only while this TcpIp exists.
    return [this] { return stopping.load(); };
}

void TcpIp::setIP (const juce::String& address)
{
    poster.setProperty (IDs::SLAVE_CONNECTED_IP, address);
}

void TcpIp::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The changed tree is not checked: the address comes from deviceIpValue, which follows
    // DEVICE_IP of state.
    if (property == IDs::DEVICE_IP)
        state.setProperty (IDs::SLAVE_CONNECTED_IP, deviceIpValue.toString(), nullptr);
}

void TcpIp::valueTreeRedirected (juce::ValueTree&)
{
    // Rebinds the value to the new tree's DEVICE_IP; without this step it would keep following the
    // old tree.
    deviceIpValue.referTo (state.getPropertyAsValue (IDs::DEVICE_IP, nullptr));
}
} // namespace VOK
