#pragma once

#include "StateMirror.h"
#include "StatePoster.h"
#include "vok_link_results.h"
#include "vok_socket.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace VOK
{
// The TCP side of the device link: plain GET requests to the device's HTTP port, the reachability
// probe, and SLAVE_CONNECTED_IP kept equal to the device address.
class TcpIp : private juce::ValueTree::Listener
{
public:
    enum SiteResult
    {
        siteAnswered = 1,
        siteNothingToAsk = -3,
        siteNoConnection = -6,
        siteSendFailed = -7
    };

    struct Answer
    {
        SiteResult result = siteNothingToAsk;
        juce::String text; // the whole answer, status line and headers included, when result is 1
    };

    TcpIp (juce::ValueTree& state, StateMirror& mirror);
    ~TcpIp() override;

    // Asks the host for a page on the device's HTTP port. Each caller gets the answer to its own
    // request, whatever other threads ask meanwhile. Blocks within the limits of the socket layer.
    Answer fetch (const juce::String& path, const juce::String& host);

    // The same as fetch, keeping the answer in lastResponse; the int and the bool play no part.
    int getSite (int, const juce::String& path, bool, juce::String& host);
    juce::String getLastResponse() const;

    // probeAnswered when the HTTP port of DEVICE_IP (or of the given dotted address) accepts a TCP
    // connection within a second, else probeUnanswered.
    int checkSocketConnection();
    int checkSocketConnection (const juce::String& address);

    // Probes the address up to three times: whether one probe was answered. Before each probe it
    // asks giveUp (when given) and stops with false once that says so.
    bool answersAnyOfThreeProbes (const juce::String& address, const Net::ShouldStop& giveUp = nullptr);

    // Names the address the TCP side talks to; callable from any thread.
    void setIP (const juce::String& address);

    // Shut-down: every request and probe under way ends within one stop check of the socket layer,
    // and no new one waits at all. Never undone.
    void stopAllRequests() noexcept { stopping = true; }

    const int port;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    Net::ShouldStop stopCondition();

    juce::ValueTree& state;
    StateMirror& mirror;
    juce::Value deviceIpValue;

    StatePoster poster;
    std::atomic<bool> stopping { false };

    juce::CriticalSection responseLock;
    juce::String lastResponse;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TcpIp)
};
} // namespace VOK
