#include "link/vok_tcp_ip.h"

#include "core/vok_ids.h"
#include "link/vok_publish.h"

namespace VOK
{
namespace
{
constexpr int probeTimeoutMs = 1000;
} // namespace

TcpIp::TcpIp (juce::ValueTree& stateTree, StateMirror& stateMirror)
    : port (static_cast<int> (stateTree.getProperty (IDs::HTTP_PORT, 80))),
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
    if (path.isEmpty() || host.isEmpty())
        return { siteNothingToAsk, {} };

    const auto answer = Net::httpGet (host, port, path, host, Net::GetLimits {}, stopCondition());

    switch (answer.outcome)
    {
        case Net::GetAnswer::Outcome::answered: return { siteAnswered, answer.text };
        case Net::GetAnswer::Outcome::sendFailed: return { siteSendFailed, {} };
        case Net::GetAnswer::Outcome::noConnection: break;
    }

    return { siteNoConnection, {} };
}

int TcpIp::getSite (int, const juce::String& path, bool, juce::String& host)
{
    const auto answer = fetch (path, host);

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
    return Net::probeTcp (address, port, probeTimeoutMs, stopCondition()) ? 1 : -1;
}

Net::ShouldStop TcpIp::stopCondition()
{
    return [this] { return stopping.load(); };
}

void TcpIp::setIP (const juce::String& address)
{
    poster.setProperty (IDs::SLAVE_CONNECTED_IP, address);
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
