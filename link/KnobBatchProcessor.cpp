#include "link/KnobBatchProcessor.h"

#include "link/vok_socket.h"

#include <charconv>

namespace
{
constexpr int flushIntervalMs = 5;
constexpr int connectTimeoutMs = 100;
constexpr int answerTimeoutMs = 500;    // the device answers a knob request at once
constexpr int retryAfterFailureMs = 100; // a device that does not answer is not asked 200 times a second
constexpr double shortestRequestGapMs = flushIntervalMs - 1.0;
} // namespace

// One request on its own connection. It reads the answer's status line and headers only: the device
// reports the resulting state on its own stream.
class KnobBatchProcessor::RequestJob : public juce::ThreadPoolJob
{
public:
    RequestJob (KnobBatchProcessor& ownerToNotify, juce::String ip, int port, Batch pairsToSend)
        : juce::ThreadPoolJob ("Knob request"),
          owner (ownerToNotify),
          host (std::move (ip)),
          httpPort (port),
          pairs (std::move (pairsToSend))
    {
    }

    JobStatus runJob() override
    {
        VOK::Net::GetLimits limits;
        limits.connectTimeoutMs = connectTimeoutMs;
        limits.idleTimeoutMs = answerTimeoutMs;
        limits.totalTimeoutMs = answerTimeoutMs;
        limits.maxAnswerBytes = 4096;
        limits.stopAfterHeaders = true;

        const auto answer = VOK::Net::httpGet (host, httpPort, requestPath (pairs), host + ":" + juce::String (httpPort),
                                               limits, [this] { return shouldExit(); });

        owner.requestFinished (pairs, answer.outcome == VOK::Net::GetAnswer::Outcome::answered && answer.text.isNotEmpty());
        return jobHasFinished;
    }

private:
    KnobBatchProcessor& owner;
    const juce::String host;
    const int httpPort;
    const Batch pairs;
};

KnobBatchProcessor::KnobBatchProcessor()
{
    startTimer (flushIntervalMs);
}

KnobBatchProcessor::~KnobBatchProcessor()
{
    stopTimer();
    // A running request ends within its own short time-outs, so this wait always suffices and no
    // thread is ever stopped by force.
    requestPool.removeAllJobs (true, connectTimeoutMs + answerTimeoutMs + 1000);
}

juce::String KnobBatchProcessor::valueText (float value)
{
    char text[32] {};
    const auto result = std::to_chars (text, text + sizeof (text) - 1, static_cast<double> (value), std::chars_format::general, 6);
    return juce::String (text, static_cast<size_t> (result.ptr - text));
}

juce::String KnobBatchProcessor::requestPath (const Batch& pairs)
{
    juce::StringArray parts;

    for (const auto& [id, text] : pairs)
        parts.add (id + "/" + text);

    return "/knob?" + parts.joinIntoString ("/");
}

void KnobBatchProcessor::parameterChanged (const juce::String& parameterID, float newValue, const juce::String& deviceIp, int httpPort)
{
    const auto text = valueText (newValue);

    const juce::ScopedLock lock (pendingLock);
    pendingChanges[parameterID] = text;
    targetIp = deviceIp;
    targetPort = httpPort;
}

void KnobBatchProcessor::timerCallback()
{
    sendPending();
}

void KnobBatchProcessor::sendPending()
{
    const juce::ScopedLock lock (pendingLock);

    // Timer ticks bunch up after a late dispatch; the device still gets at most one request per period.
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (pendingChanges.empty() || requestInFlight.load() || now < earliestRetryMs || now - lastRequestStartMs < shortestRequestGapMs)
        return;

    lastRequestStartMs = now;

    Batch batch;
    batch.swap (pendingChanges);
    requestInFlight = true;
    requestPool.addJob (new RequestJob (*this, targetIp, targetPort, std::move (batch)), true);
}

void KnobBatchProcessor::requestFinished (const Batch& sentPairs, bool delivered)
{
    const juce::ScopedLock lock (pendingLock);

    if (! delivered)
    {
        // Values changed meanwhile are newer than the ones that did not arrive.
        pendingChanges.insert (sentPairs.begin(), sentPairs.end());
        earliestRetryMs = juce::Time::getMillisecondCounterHiRes() + retryAfterFailureMs;
    }

    requestInFlight = false;
}
