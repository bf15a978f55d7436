/*
 * End-to-end tests of the device link against simulated devices reached over the network. They
 * cover the parameter sender's batching and pacing, the HTTP client's limits and probe, socket
 * waits across the wrap of a 32-bit millisecond counter, device identity and pairing, and the
 * discovery sweep. Each NetworkNeeds declaration names a test pattern and how many simulated
 * devices those tests need. Tests set device faults through control commands, call the link
 * objects directly or on a worker while this thread pumps, and judge the results from the device's
 * log, its knob values and the state tree.
 */
#include "e2e/LinkFixture.h"

#include "vok_ids.h"
#include "vok_socket.h"
#include "KnobBatchProcessor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

using namespace qvktest;
namespace IDs = VOK::IDs;

namespace
{
// The port the sweep's answers come back to; datagrams sent here while a sweep listens are read as
// device answers.
constexpr int discoveryReplyPort = 4028;

//==============================================================================
// The parameter sender

using KnobValues = std::map<int, float>;

// Changes parameters 1..parameters in turn, about once a millisecond; gives the last value of each.
KnobValues changeRapidly (KnobBatchProcessor& sender, const SimDeviceControl& device, int changes, int parameters)
{
    KnobValues latest;

    for (int i = 0; i < changes; ++i)
    {
        // IDs cycle through 1..parameters: with four parameters, change 5 goes to ID 2.
        const int id = 1 + i % parameters;
        // Values run from 0.5 to 253.5. For example, change 5 gives (5 * 37) % 254 = 185, plus
        // 0.5, which is 185.5.
        const auto value = static_cast<float> ((i * 37) % 254) + 0.5f; // exact in binary, so compared exactly
        sender.parameterChanged (juce::String (id), value, device.ip(), device.httpPort());
        // Later changes overwrite earlier ones, so the map ends up holding each parameter's last
        // value.
        latest[id] = value;
        // One millisecond of pumping paces the changes and lets any posted work run in between.
        pumpFor (1);
    }

    return latest;
}

bool deviceHolds (const SimDeviceControl& device, const KnobValues& values)
{
    const auto knobs = device.knobs();

    return std::all_of (values.begin(), values.end(), [&] (const auto& knob) {
        // An ID beyond the device's knob list counts as not held; values are compared exactly,
        // which works because each value was chosen to be exact in binary.
        return static_cast<size_t> (knob.first) < knobs.size()
               && knobs[static_cast<size_t> (knob.first)] == knob.second;
    });
}

std::string knobPath (const KnobValues& values)
{
    KnobBatchProcessor::Batch batch;

    // The expected path is built with the sender's own value formatting, so it matches the text
    // the sender would send character for character; the map gives the IDs in ascending order.
    for (const auto& [id, value] : values)
        batch[juce::String (id)] = KnobBatchProcessor::valueText (value);

    return KnobBatchProcessor::requestPath (batch).toStdString();
}

// The parameter IDs of a "/knob?" request, in the order the request names them.
std::vector<int> idsOf (const std::string& path)
{
    std::vector<int> ids;
    // Without a '?', find returns npos and npos + 1 wraps to 0, so the whole path is read.
    std::istringstream pairs (path.substr (path.find ('?') + 1));

    // Reads id/value pairs separated by '/'; an ID with no value after it is dropped, and
    // std::stoi throws on an ID that is not a number.
    for (std::string id, value; std::getline (pairs, id, '/') && std::getline (pairs, value, '/');)
        ids.push_back (std::stoi (id));

    return ids;
}
} // namespace

// Each sender test talks to one device.
static const qvktest::NetworkNeeds senderNeeds ("Sender.*", 1);

TEST (Sender, OneRequestCarriesTheLatestValueOfEachChangedParameterInIdOrder)
{
    const SimDeviceControl device (0);
    KnobBatchProcessor sender;

    {
        // While this scoped batch exists, the changes are held back and leave together when the
        // scope closes.
        const KnobBatchProcessor::ScopedBatch together (sender);
        sender.parameterChanged ("3", 10.0f, device.ip(), device.httpPort());
        sender.parameterChanged ("1", 20.0f, device.ip(), device.httpPort());
        sender.parameterChanged ("2", 30.0f, device.ip(), device.httpPort());
        // Parameter 1 changes twice, so only 127.5 may reach the device.
        sender.parameterChanged ("1", 127.5f, device.ip(), device.httpPort());
        sender.parameterChanged ("qvk_style_green", 1.0f, device.ip(), device.httpPort()); // no control of the device
    }

    ASSERT_TRUE (pumpUntil ([&] { return device.countHttpRequests ("/knob?") >= 1; }, 3000));
    // Extra pumping, so a second request that should not exist would have time to show up.
    pumpFor (100);

    // IDs in ascending order, each with its latest value, and the non-numeric parameter left out.
    EXPECT_EQ (device.httpRequestPaths ("/knob?"), std::vector<std::string> { "/knob?1/127.5/2/30/3/10" });
}

// A batch held open while the sender sleeps: a sender that did not wait for it would send the first
// change at once, alone.
TEST (Sender, ABatchHeldOpenWhileTheSenderIsIdleLeavesWholeInOneRequest)
{
    const SimDeviceControl device (0);
    KnobBatchProcessor sender;

    {
        const KnobBatchProcessor::ScopedBatch together (sender);
        sender.parameterChanged ("6", 64.5f, device.ip(), device.httpPort());
        pumpFor (100); // many flush periods
        sender.parameterChanged ("2", 10.0f, device.ip(), device.httpPort());
    }

    ASSERT_TRUE (pumpUntil ([&] { return device.countHttpRequests ("/knob?") >= 1; }, 3000));
    pumpFor (100);

    // The change made first (ID 6) still comes after ID 2, because the request orders by ID.
    EXPECT_EQ (device.httpRequestPaths ("/knob?"), std::vector<std::string> { "/knob?2/10/6/64.5" });
}

// Changes storm in from several threads at once, as from a host's automation and the editor; after
// each storm one marker change must still reach the device. A wake-up lost between the threads
// would leave the sender asleep with the marker pending, for good.
TEST (Sender, AMarkerAfterEachStormFromSeveralThreadsReachesTheDevice)
{
    const SimDeviceControl device (0);
    KnobBatchProcessor sender;
    const juce::String ip (device.ip());
    const auto port = device.httpPort();
    constexpr int stormThreads = 3;
    constexpr double stormMs = 20.0, testMs = 4000.0;
    const juce::String markerId ("7");

    const auto testEnd = monotonicMs() + testMs;
    int round = 0;

    for (; monotonicMs() < testEnd; ++round)
    {
        std::vector<std::thread> storms;

        for (int t = 0; t < stormThreads; ++t)
        {
            // Each thread changes its own parameter, 1..3; t is captured by value because the loop
            // variable moves on.
            storms.emplace_back ([&, t] {
                const juce::String id (1 + t);
                const auto stormEnd = monotonicMs() + stormMs;

                for (int i = 0; monotonicMs() < stormEnd; ++i)
                    sender.parameterChanged (id, static_cast<float> (i % 255), ip, port);
            });
        }

        // Joined before the marker, so the marker is the last change of its round.
        for (auto& storm : storms)
            storm.join();

        // The marker runs 1, 2, ... 254 and then repeats: round 0 gives 1 and round 253 gives 254.
        const auto marker = static_cast<double> (1 + round % 254); // never the device's first value, 0
        sender.parameterChanged (markerId, static_cast<float> (marker), ip, port);
        ASSERT_TRUE (pumpUntil (
            [&] {
                return deviceHolds (device, { { 7, static_cast<float> (marker) } });
            },
            3000))
            << "the marker of round " << round << " never left";
    }

    // The test must get through more than ten rounds in its four seconds, or it proved too little.
    EXPECT_GT (round, 10);
}

TEST (Sender, BurstEndsOnTheLatestValuesWithRequestsAtLeastAFlushPeriodApart)
{
    const SimDeviceControl device (0);
    KnobBatchProcessor sender;
    // Changes are made as size_t so they can be compared directly with the request count below.
    constexpr size_t changes = 500;

    const auto latest = changeRapidly (sender, device, changes, 4);

    EXPECT_TRUE (pumpUntil ([&] { return deviceHolds (device, latest); }, 3000));
    pumpFor (50);

    const auto requests = deviceLogRecords (device, "http-request", "/knob?");
    ASSERT_GE (requests.size(), 2u);
    // Changes made within one flush period must share a request, so there must be far fewer
    // requests than changes.
    EXPECT_LT (requests.size(), changes / 2) << "changes within a flush period leave together";

    std::vector<double> gaps;

    for (size_t i = 0; i < requests.size(); ++i)
    {
        const auto ids = idsOf (requests[i].path);
        // adjacent_find with greater_equal finds the first pair that is not strictly ascending;
        // finding none means each ID appears once, in ascending order.
        EXPECT_EQ (std::adjacent_find (ids.begin(), ids.end(), std::greater_equal<>()), ids.end())
            << "each parameter once, in ascending ID order: " << requests[i].path;

        if (i > 0)
            gaps.push_back (requests[i].monoMs - requests[i - 1].monoMs);
    }

    // The device stamps a request when it has read it, up to a few milliseconds after it left on a
    // busy machine: one late stamp shortens the gap after it, so no single gap proves anything and
    // the checks look at shares of them. A sender without pacing would send about once a
    // millisecond; one that sent its batches two requests at a time would show a gap of next to
    // nothing before every other request, far more than the odd late stamp.
    std::sort (gaps.begin(), gaps.end());
    // The tenth-smallest share of gaps: with 30 gaps, gaps[3] must be at least 1 ms, so at most
    // three gaps may fall below that.
    EXPECT_GE (gaps[gaps.size() / 10], 1.0) << "requests leave two at once";
    // The median gap must reach 4.5 ms, which pacing of about once a flush period gives and one
    // request per change does not.
    EXPECT_GE (gaps[gaps.size() / 2], 4.5) << "requests leave more often than once a flush period";
}

TEST (Sender, ChangesMadeWhileARequestIsOnItsWayLeaveTogetherWithTheirLatestValues)
{
    const SimDeviceControl device (0);
    KnobBatchProcessor sender;

    // The device holds each answer back long enough for the changes to be made meanwhile.
    commandOk (device, "fault answer-delay 100");
    sender.parameterChanged ("5", 50.0f, device.ip(), device.httpPort());
    // The device has logged that it holds the first request, so the changes below are made while
    // that request is still in flight.
    ASSERT_TRUE (
        pumpUntil ([&] { return ! deviceLogRecords (device, "http-answer-delayed", "/knob?5/50").empty(); }, 3000));

    sender.parameterChanged ("4", 40.0f, device.ip(), device.httpPort());
    sender.parameterChanged ("3", 30.0f, device.ip(), device.httpPort());
    sender.parameterChanged ("3", 33.5f, device.ip(), device.httpPort());

    ASSERT_TRUE (pumpUntil ([&] { return deviceHolds (device, { { 3, 33.5f }, { 4, 40.0f }, { 5, 50.0f } }); }, 3000));
    pumpFor (50);

    EXPECT_EQ (device.httpRequestPaths ("/knob?"),
               (std::vector<std::string> { "/knob?5/50", knobPath ({ { 3, 33.5f }, { 4, 40.0f } }) }));
}

TEST (Sender, ARequestStartsOnlyAfterTheAnswerToThePreviousOne)
{
    const SimDeviceControl device (0);
    // Every answer now takes about a third of a second to arrive; a sender that waited for each answer
    // starts its requests at least that far apart, one that did not would start one per flush period.
    commandOk (device, "fault trickle 30,8");
    KnobBatchProcessor sender;

    const auto latest = changeRapidly (sender, device, 500, 3);

    EXPECT_TRUE (pumpUntil ([&] { return deviceHolds (device, latest); }, 5000));

    const auto requests = deviceLogRecords (device, "http-request", "/knob?");
    ASSERT_GE (requests.size(), 2u);

    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE (requests[i].monoMs - requests[i - 1].monoMs, 150.0)
            << "request " << i << " overlapped the one before";
}

TEST (Sender, ARefusingDeviceGetsTheLatestValueOfEachParameterOnceItListensAgain)
{
    const SimDeviceControl device (0);
    KnobBatchProcessor sender;
    commandOk (device, "fault refuse-tcp on");

    const auto latest = changeRapidly (sender, device, 300, 3);
    pumpFor (300); // retries go on, and are refused
    // While the device refuses connections, none of the retries reaches it as a request.
    ASSERT_EQ (device.countHttpRequests ("/knob?"), 0u);

    commandOk (device, "fault refuse-tcp off");
    ASSERT_TRUE (pumpUntil ([&] { return device.countHttpRequests ("/knob?") >= 1; }, 2000));
    pumpFor (200);

    // However many changes were refused, what waited is one value per parameter: the latest.
    EXPECT_EQ (device.httpRequestPaths ("/knob?"), std::vector<std::string> { knobPath (latest) });
}

// A device that reads a request but answers late, or never, has the request: sending its values
// again would overwrite what was turned on the hardware meanwhile.
TEST (Sender, ADeviceThatAnswersLateOrNeverGetsEachBatchOnlyOnce)
{
    const SimDeviceControl device (0);

    struct Case
    {
        std::string fault, heldEvent; // the device logs the event once it holds the request
    };
    // One case where the answer is delayed and one where the device never answers; in both the
    // device has read the request.
    const Case cases[] = { { "answer-delay 3000", "http-answer-delayed" }, { "silent-tcp on", "http-silent" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // A reset clears the previous case's fault; the counts taken next exclude requests already
        // logged, so earlier cases do not count.
        commandOk (device, "reset");
        const auto before = device.countHttpRequests ("/knob?");
        const auto heldBefore = deviceLogRecords (device, c.heldEvent).size();
        commandOk (device, "fault " + c.fault);
        KnobBatchProcessor sender;

        sender.parameterChanged ("1", 10.0f, device.ip(), device.httpPort());
        // Waits until the device holds the first request, so the hardware change below comes after
        // the device read it.
        ASSERT_TRUE (pumpUntil ([&] { return deviceLogRecords (device, c.heldEvent).size() > heldBefore; }, 3000));
        commandOk (device, "set knob 1 200"); // turned on the hardware
        sender.parameterChanged ("2", 20.0f, device.ip(), device.httpPort());

        // Exactly the held request and the one for parameter 2 must arrive; the check on the next
        // line gives a resend two more seconds to show up.
        ASSERT_TRUE (pumpUntil ([&] { return device.countHttpRequests ("/knob?") == before + 2; }, 3000));
        EXPECT_FALSE (pumpUntil ([&] { return device.countHttpRequests ("/knob?") > before + 2; }, 2000))
            << "a batch the device had read was sent again";

        const auto paths = device.httpRequestPaths ("/knob?");
        // Drops the requests logged before this case, so only this case's requests are compared.
        EXPECT_EQ (std::vector<std::string> (paths.begin() + static_cast<long> (before), paths.end()),
                   (std::vector<std::string> { "/knob?1/10", "/knob?2/20" }));
        EXPECT_EQ (device.knobs().at (1), 200.0) << "the hardware's change was overwritten";
    }
}

TEST (Sender, DestructionWithARequestInFlightIsQuickAndSendsNothingMore)
{
    const SimDeviceControl device (0);
    // The device reads requests but never answers them, so the first request stays in flight.
    commandOk (device, "fault silent-tcp on");
    auto sender = std::make_unique<KnobBatchProcessor>();

    sender->parameterChanged ("1", 10.0f, device.ip(), device.httpPort());
    ASSERT_TRUE (pumpUntil ([&] { return ! deviceLogRecords (device, "http-silent").empty(); }, 3000));
    // Parameter 2 waits behind the request in flight and must never be sent.
    sender->parameterChanged ("2", 20.0f, device.ip(), device.httpPort()); // waits behind the request in flight

    const auto destruction = timed ([&] {
        sender.reset();
        return true;
    });
    // Destruction must not wait for the silent device's answer or any connection limit.
    EXPECT_LT (destruction.ms, 1000.0);

    // With the device answering again, any request the destroyed sender had left would now arrive.
    commandOk (device, "fault silent-tcp off");
    pumpFor (500);
    EXPECT_EQ (device.countHttpRequests ("/knob?"), 1u) << "nothing is sent once the sender is gone";
}

//==============================================================================
// The HTTP client and the probe

static const qvktest::NetworkNeeds tcpIpNeeds ("TcpIp.*", 1);

TEST (TcpIp, GetSiteGivesTheWholeAnswerAndAsksNothingWithoutPathOrHost)
{
    const SimDeviceControl device (0);
    LinkRig rig;
    juce::String host (device.ip());

    ASSERT_EQ (rig.tcpIp->getSite (0, "/dinfo", false, host), VOK::TcpIp::siteAnswered);
    const auto answer = rig.tcpIp->getLastResponse();

    ASSERT_TRUE (pumpUntil ([&] { return ! deviceLogRecords (device, "http-response", "/dinfo").empty(); }, 2000));
    // The answer's byte count is compared with the length the device logged for its response, so a
    // truncated answer fails the test.
    const auto sentBytes =
        SimDeviceControl::jsonNumberField (deviceLogRecords (device, "http-response", "/dinfo")[0].line, "length");
    EXPECT_EQ (static_cast<double> (answer.getNumBytesAsUTF8()), sentBytes);
    EXPECT_TRUE (answer.startsWith ("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE (answer.contains ("SNR: \"" + juce::String (device.serial()) + "\"")) << answer;

    struct Case
    {
        juce::String path, host;
    };
    // One case with an empty path and one with an empty host.
    const Case cases[] = { { "", host }, { "/dinfo", "" } };

    for (auto c : cases)
        EXPECT_EQ (rig.tcpIp->getSite (0, c.path, false, c.host), VOK::TcpIp::siteNothingToAsk)
            << c.path << " @ " << c.host;

    EXPECT_EQ (rig.tcpIp->getLastResponse(), answer) << "a request not made leaves the last answer";
    pumpFor (100);
    // Only the first, real request connected: the requests with nothing to ask never reached the
    // device.
    EXPECT_EQ (deviceLogRecords (device, "http-accept").size(), 1u) << "asking nothing connects nowhere";
}

TEST (TcpIp, ProbeAndRequestTellAListeningDeviceFromARefusingOneAndFromNobody)
{
    const SimDeviceControl device (0);
    LinkRig rig;

    rig.state.setProperty (IDs::DEVICE_IP, juce::String (device.ip()), nullptr);
    // With no argument, the probe uses DEVICE_IP, which was set just above.
    EXPECT_EQ (rig.tcpIp->checkSocketConnection(), 1) << "without an address the probe asks DEVICE_IP";

    struct Case
    {
        const char* what;
        const char* fault;
        juce::String address;
        int probe, site;
        // The shortest and longest times bound each call; only the absent address has a lower
        // bound, because that call must wait out its limit.
        double shortestMs, longestProbeMs, longestSiteMs;
    };
    // Nobody answers the absent address, not even with a refusal: the probe waits out its second
    // and a request its two-second connect limit.
    const Case cases[] = {
        { "listening", "fault refuse-tcp off", device.ip(), 1, VOK::TcpIp::siteAnswered, 0, 500, 1000 },
        { "refusing", "fault refuse-tcp on", device.ip(), -1, VOK::TcpIp::siteNoConnection, 0, 300, 300 },
        { "absent", "fault refuse-tcp off", "192.0.2.99", -1, VOK::TcpIp::siteNoConnection, 900, 1500, 2600 },
    };

    for (const auto& c : cases)
    {
        commandOk (device, c.fault);
        auto address = c.address;

        // Each call is timed on this thread, which blocks while the call runs.
        const auto probe = timed ([&] { return rig.tcpIp->checkSocketConnection (address); });
        EXPECT_EQ (probe.value, c.probe) << c.what;
        EXPECT_GE (probe.ms, c.shortestMs) << c.what;
        EXPECT_LT (probe.ms, c.longestProbeMs) << c.what;

        const auto site = timed ([&] { return rig.tcpIp->getSite (0, "/dinfo", false, address); });
        EXPECT_EQ (site.value, c.site) << c.what;
        EXPECT_GE (site.ms, c.shortestMs) << c.what;
        EXPECT_LT (site.ms, c.longestSiteMs) << c.what;
    }
}

TEST (TcpIp, SlowPeersAreCutAtTheirLimitsKeepingWhatArrived)
{
    const SimDeviceControl device (0);
    LinkRig rig;
    juce::String host (device.ip());

    ASSERT_EQ (rig.tcpIp->getSite (0, "/dinfo", false, host), VOK::TcpIp::siteAnswered);
    // The whole answer, taken first, is the reference that the cut answers must be prefixes of.
    const auto wholeAnswer = rig.tcpIp->getLastResponse();

    struct Case
    {
        const char* fault;
        double shortestMs, longestMs;
        bool somethingArrives;
    };
    const Case cases[] = {
        { "fault silent-tcp on", 1800, 2800, false }, // idle limit: two seconds of silence
        { "fault trickle 200,8", 4700, 5800, true },  // total limit: five seconds for the whole answer
    };

    for (const auto& c : cases)
    {
        commandOk (device, "reset");
        commandOk (device, c.fault);

        const auto site = timed ([&] { return rig.tcpIp->getSite (0, "/dinfo", false, host); });
        const auto answer = rig.tcpIp->getLastResponse();

        EXPECT_EQ (site.value, VOK::TcpIp::siteAnswered) << c.fault;
        EXPECT_GE (site.ms, c.shortestMs) << c.fault;
        EXPECT_LT (site.ms, c.longestMs) << c.fault;
        // The silent device sends nothing, while the trickling device has sent some bytes by the
        // time the limit cuts it.
        EXPECT_EQ (answer.isNotEmpty(), c.somethingArrives) << c.fault;
        // The answer kept must be a proper prefix of the whole: what arrived, in order, without
        // the rest.
        EXPECT_TRUE (wholeAnswer.startsWith (answer) && answer.length() < wholeAnswer.length())
            << c.fault << ": " << answer;
    }
}

// This test needs no simulated device.
static const qvktest::NetworkNeeds ipWithoutDevice ("TcpIp.SlaveConnectedIpFollowsDeviceIpAndSetIpFromAWorkerIsPosted",
                                                    0);
TEST (TcpIp, SlaveConnectedIpFollowsDeviceIpAndSetIpFromAWorkerIsPosted)
{
    LinkRig rig;

    rig.state.setProperty (IDs::DEVICE_IP, "192.0.2.11", nullptr);
    // Setting DEVICE_IP on this thread is expected to update SLAVE_CONNECTED_IP immediately.
    EXPECT_EQ (rig.state[IDs::SLAVE_CONNECTED_IP].toString(), "192.0.2.11");

    std::thread worker ([&] { rig.tcpIp->setIP ("192.0.2.12"); });
    worker.join();

    // Right after the worker's call returns, the old value is still in the tree.
    EXPECT_EQ (rig.state[IDs::SLAVE_CONNECTED_IP].toString(), "192.0.2.11") << "a worker never writes the tree itself";
    // The new value appears only once this thread pumps the message that the worker's call posted.
    EXPECT_TRUE (pumpUntil ([&] { return rig.state[IDs::SLAVE_CONNECTED_IP].toString() == "192.0.2.12"; }, 1000));
}

//==============================================================================
// Waits across the wrap of a 32-bit millisecond counter, which comes 49.7 days after boot

namespace
{
// 2^32 ms = 4294967296 ms, about 49.7 days.
constexpr juce::int64 counterWrapMs = juce::int64 (1) << 32;

// Runs the measurement in a child process whose monotonic clock reads leadMs before the 32-bit
// millisecond counter wraps when the measurement starts (a time namespace of its own), and gives
// the text it returns; empty when the child failed or did not end within its alarm.
std::string measureJustBeforeTheCounterWraps (int leadMs, const std::function<std::string()>& measure)
{
    // The grandchild writes the measured text into this pipe, and the parent reads it until end of
    // file.
    int pipeEnds[2];

    if (::pipe (pipeEnds) != 0)
        return {};

    const auto child = ::fork();

    if (child == 0)
    {
        ::close (pipeEnds[0]);

        // A new time namespace takes effect for the children made after it, with whole seconds
        // of offset; the grandchild waits out the rest.
        const auto offsetS = (counterWrapMs - static_cast<juce::int64> (monotonicMs()) - leadMs - 2000) / 1000;
        // The Linux timens_offsets line format: clock name, seconds, nanoseconds.
        const auto offsets = "monotonic " + std::to_string (offsetS) + " 0";

        // Each failure stage exits with its own status (2, 3, 4, 5), which the parent prints.
        if (::unshare (CLONE_NEWTIME) != 0)
            _exit (2);

        const int offsetsFile = ::open ("/proc/self/timens_offsets", O_WRONLY);

        if (offsetsFile < 0
            || ::write (offsetsFile, offsets.data(), offsets.size()) != static_cast<ssize_t> (offsets.size()))
            _exit (3);

        ::close (offsetsFile);
        // Only a process created after the unshare lives in the new time namespace, hence this
        // second fork.
        const auto grandchild = ::fork();

        if (grandchild == 0)
        {
            ::alarm (20);
            // Sleeps until the monotonic clock reads leadMs before the wrap, which is where the
            // measurement must start.
            std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (
                static_cast<double> (counterWrapMs - leadMs) - monotonicMs()));
            const auto text = measure();
            // _exit after fork leaves the forked copy's exit handlers and test-framework cleanup
            // unrun.
            _exit (::write (pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t> (text.size()) ? 0 : 4);
        }

        int status = 0;
        // Passes the grandchild's exit status up, or 5 when the grandchild did not exit normally.
        _exit (grandchild > 0 && ::waitpid (grandchild, &status, 0) == grandchild && WIFEXITED (status)
                   ? WEXITSTATUS (status)
                   : 5);
    }

    ::close (pipeEnds[1]);
    std::string text;
    char chunk[256];

    for (ssize_t count; (count = ::read (pipeEnds[0], chunk, sizeof (chunk))) > 0;)
        text.append (chunk, static_cast<size_t> (count));

    ::close (pipeEnds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    // Any non-zero or abnormal status fails the test; the text, possibly empty, is returned
    // anyway.
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the measuring child failed: " << status;
    return text;
}

// How long a wait for a datagram that never comes lasts, stopped after stopAfterMs if still waiting.
std::string quietWaitMs (int timeoutMs, double stopAfterMs)
{
    // Bound to any address on a free port that no one sends to, so the wait can only end by
    // timeout or by the stop check.
    VOK::Net::UdpSocket socket;
    socket.bindAny (0);
    const auto start = monotonicMs();
    const auto readiness = socket.waitReadable (timeoutMs, [&] { return monotonicMs() - start > stopAfterMs; });
    // Elapsed milliseconds, followed by the readiness value whenever it is not 0.
    return std::to_string (monotonicMs() - start) + (readiness == 0 ? "" : " readiness " + std::to_string (readiness));
}
} // namespace

static const qvktest::NetworkNeeds socketClockNeeds ("SocketClock.*", 0);

TEST (SocketClock, WaitsLastTheirTimeAndHeedTheirStopAcrossTheCounterWrap)
{
    // Begun a second before the wrap: a counter-based deadline lies "before" the start.
    const auto acrossTheWrap = measureJustBeforeTheCounterWraps (1000, [] { return quietWaitMs (2000, 10000.0); });
    ASSERT_FALSE (acrossTheWrap.empty());
    // The wait must last its full two seconds, to within 10 ms, and not much longer.
    EXPECT_GE (std::stod (acrossTheWrap), 1990.0) << acrossTheWrap;
    EXPECT_LT (std::stod (acrossTheWrap), 2500.0) << acrossTheWrap;

    // Ending just before the wrap, where a counter-based remaining time turns negative once a poll
    // overshoots it, and poll then waits for ever; the stop request after 900 ms ends it anyway.
    const auto endingAtTheWrap = measureJustBeforeTheCounterWraps (600, [] {
        // The clock taken modulo 2^32 gives the counter's value; with a lead of 600 ms, counterNow
        // is about 2^32 - 600, so the timeout is about 599 ms.
        const auto counterNow = static_cast<juce::int64> (monotonicMs()) % counterWrapMs;
        return quietWaitMs (static_cast<int> (counterWrapMs - 1 - counterNow), 900.0);
    });
    ASSERT_FALSE (endingAtTheWrap.empty());
    // The stop check after 900 ms must end the wait, with some slack for scheduling.
    EXPECT_LT (std::stod (endingAtTheWrap), 1200.0) << endingAtTheWrap;
}

//==============================================================================
// Device identity and pairing

static const qvktest::NetworkNeeds deviceFinderNeeds ("DeviceFinder.*", 1);

TEST (DeviceFinder, EachDeviceFaultGivesTheDocumentedResultsInBoundedTime)
{
    const SimDeviceControl device (0);
    LinkRig rig;
    const juce::String address (device.ip());
    // Written to DEVICE_PORT before each query, so the test can tell whether the port query wrote
    // the tree.
    constexpr int untouchedPort = 4242;

    struct Case
    {
        const char* fault;
        // Whether the serial and the port can be read, and whether a refusal is published as port
        // -1.
        bool serialRead, portRead, refusalPublished;
        // checkRightDevice's result: 1 for the right device, -1 for a failed identity read, -2
        // when the connection is refused.
        int identity;
        double longestMs;
    };
    // A device that accepts and never answers gives up after the idle limit of two seconds.
    const Case cases[] = {
        { "fault refuse-tcp off", true, true, false, 1, 1500 },
        { "fault short-dinfo on", false, true, false, -1, 1500 },
        { "fault http-404 /dinfo", false, true, false, -1, 1500 },
        { "fault http-404 /info", true, false, false, 1, 1500 },
        { "fault http-500 /info", true, false, false, 1, 1500 },
        { "fault http-500 all", false, false, false, -1, 1500 },
        { "fault refuse-tcp on", false, false, true, -2, 1500 },
        { "fault trickle 20,16", true, true, false, 1, 2500 },
        { "fault silent-tcp on", false, false, false, -1, 3500 },
    };

    for (const auto& c : cases)
    {
        commandOk (device, "reset");
        commandOk (device, c.fault);
        // Pairing is restored before each case, so every case checks the same device.
        rig.state.setProperty (IDs::DEVICE_IP, address, nullptr);
        rig.state.setProperty (IDs::SERIAL, juce::String (device.serial()), nullptr);
        rig.state.setProperty (IDs::DEVICE_PORT, untouchedPort, nullptr);

        // Run on a worker while this thread pumps, because the finder's state writes are posted to
        // this thread.
        const auto serial = timedWhilePumping ([&] { return rig.finder->getSerialFromDevice (address); }, 8000);
        EXPECT_EQ (serial.value, c.serialRead ? juce::String (device.serial()) : "Error") << c.fault;
        EXPECT_LT (serial.ms, c.longestMs) << c.fault;

        const auto port = timedWhilePumping ([&] { return rig.finder->getDevicePort (address); }, 8000);
        EXPECT_EQ (port.value, c.portRead ? device.streamPort() : -1) << c.fault;
        EXPECT_LT (port.ms, c.longestMs) << c.fault;
        // For example, with refuse-tcp on, the port is not read and the refusal is published, so
        // -1; with http-500 on all paths, nothing is published and 4242 stays.
        const int published = c.portRead ? device.streamPort() : (c.refusalPublished ? -1 : untouchedPort);
        EXPECT_EQ (static_cast<int> (rig.state[IDs::DEVICE_PORT]), published) << c.fault;

        const auto identity = timedWhilePumping ([&] { return rig.finder->checkRightDevice (0); }, 8000);
        EXPECT_EQ (identity.value, c.identity) << c.fault;
        EXPECT_LT (identity.ms, c.longestMs) << c.fault;
    }
}

TEST (DeviceFinder, CheckRightDeviceTellsThePairedDeviceFromOthers)
{
    const SimDeviceControl device (0);
    LinkRig rig;

    struct Case
    {
        juce::String deviceIp, serial, deviceName;
        int result;
    };
    // In order: the paired device, nothing paired yet, another serial of the right kind, the wrong
    // device name, and no address at all.
    const Case cases[] = {
        { device.ip(), device.serial(), "QVK", 1 },
        { device.ip(), "", "QVK", 1 },           // nothing paired yet: any device of the kind
        { device.ip(), "OTHER00001", "QVK", 2 }, // the right kind, another serial
        { device.ip(), device.serial(), "XYZ", -1 },
        { "", device.serial(), "QVK", -2 },
    };

    for (const auto& c : cases)
    {
        rig.state.setProperty (IDs::DEVICE_IP, c.deviceIp, nullptr);
        rig.state.setProperty (IDs::SERIAL, c.serial, nullptr);
        rig.state.setProperty (IDs::DEVICE_NAME, c.deviceName, nullptr);

        EXPECT_EQ (runWhilePumping ([&] { return rig.finder->checkRightDevice (0); }, 5000), c.result)
            << c.deviceIp << " / " << c.serial << " / " << c.deviceName;
    }
}

static const qvktest::NetworkNeeds answersWithoutDevice ("DeviceFinder.AnswersNoDeviceGivesAreReadSafely", 0);
TEST (DeviceFinder, AnswersNoDeviceGivesAreReadSafely)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    const std::string fields = "\"device\": \"QVK\", \"SNR: \"PEER000001\", \"port\": 40001";
    // 70 * 1024 = 71680 bytes, more than the 64 KiB cap (65536 bytes) on any one answer.
    const std::string beyondTheCap (70 * 1024, 'x');
    const auto goodPage = head + "{" + fields + ", \"note\": \"" + std::string (200, '.') + "\"}";
    constexpr int untouchedPort = 4242;
    // The same number as untouchedPort: a port that was not published leaves DEVICE_PORT as the
    // test set it.
    constexpr int notPublished = untouchedPort;

    struct Case
    {
        const char* what;
        std::string answer;
        juce::String serial;
        int port, publishedPort;
    };
    // A port field without digits reads as 0 and is published; a field cut off at the end of the
    // answer also reads as 0 but is not published.
    const Case cases[] = {
        { "huge, fields first", head + "{" + fields + ", \"note\": \"" + beyondTheCap + beyondTheCap + "\"}",
          "PEER000001", 40001, 40001 },
        { "huge, fields past the 64 KiB cap", head + "{\"note\": \"" + beyondTheCap + "\", " + fields + "}", "Error",
          -1, notPublished },
        { "not HTTP", std::string (300, '?'), "Error", -1, notPublished },
        { "binary", std::string ("\xff\xfe\x00\x01\x7f\x80", 6) + std::string (300, '\x01'), "Error", -1,
          notPublished },
        { "a zero byte before the fields", head + std::string (1, '\0') + goodPage, "Error", -1, notPublished },
        { "hangs up without answering", "", "Error", -1, notPublished },
        { "hangs up inside the serial", goodPage.substr (0, goodPage.find ("PEER") + 4), "Error", -1, notPublished },
        { "port without digits", head + "{\"port\": none, \"note\": \"" + std::string (200, '.') + "\"}", "Error", 0,
          0 },
        { "port at the very end", head + "{\"device\": \"QVK\", \"port", "Error", 0, notPublished },
    };

    for (const auto& c : cases)
    {
        // A fresh peer and rig for each case; the rig's HTTP port points at the peer.
        const ScriptedHttpPeer peer (c.answer);
        LinkRig rig (peer.port());
        rig.state.setProperty (IDs::DEVICE_PORT, untouchedPort, nullptr);

        const auto serial = timedWhilePumping ([&] { return rig.finder->getSerialFromDevice ("127.0.0.1"); }, 5000);
        EXPECT_EQ (serial.value, c.serial) << c.what;
        EXPECT_LT (serial.ms, 1500.0) << c.what;

        const auto port = timedWhilePumping ([&] { return rig.finder->getDevicePort ("127.0.0.1"); }, 5000);
        EXPECT_EQ (port.value, c.port) << c.what;
        EXPECT_LT (port.ms, 1500.0) << c.what;
        EXPECT_EQ (static_cast<int> (rig.state[IDs::DEVICE_PORT]), c.publishedPort) << c.what;
    }

    // Three blocks of 71680 bytes after the head, far past the cap.
    const ScriptedHttpPeer endless (head + beyondTheCap + beyondTheCap + beyondTheCap);
    LinkRig rig (endless.port());
    juce::String host ("127.0.0.1");
    ASSERT_EQ (rig.tcpIp->getSite (0, "/dinfo", false, host), VOK::TcpIp::siteAnswered);
    // Exactly 64 * 1024 = 65536 bytes are kept, however much the peer sends.
    EXPECT_EQ (rig.tcpIp->getLastResponse().getNumBytesAsUTF8(), 64u * 1024u) << "an answer is read up to its cap only";
}

//==============================================================================
// Choosing a device from a sweep

TEST (DeviceFinder, DoABroadcastWithOneDeviceChoosesItOrTellsWhyNot)
{
    const SimDeviceControl device (0);
    LinkRig rig;

    struct Case
    {
        const char* fault;
        int result;
    };
    // A reachable device whose serial cannot be read and a refusing device end the sweep
    // differently: the first has no serial, the second stays silent.
    const Case cases[] = {
        { "fault refuse-tcp off", VOK::DeviceFinder::chosen },
        { "fault silent-tcp on", VOK::DeviceFinder::noInterfaceOrSerial }, // reachable, but no serial to read
        { "fault refuse-tcp on", VOK::DeviceFinder::singleDeviceSilent },
    };

    for (const auto& c : cases)
    {
        commandOk (device, "reset");
        commandOk (device, c.fault);
        // Unpaired before each case, so a choice can only come from this sweep.
        rig.state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
        rig.state.setProperty (IDs::SERIAL, juce::String(), nullptr);
        juce::String chosenAddress;

        EXPECT_EQ (runWhilePumping ([&] { return rig.finder->doABroadcast (&chosenAddress); }, 10000), c.result)
            << c.fault;

        // Only a chosen device is written into the tree.
        if (c.result != VOK::DeviceFinder::chosen)
            continue;

        EXPECT_EQ (chosenAddress, juce::String (device.ip()));
        EXPECT_EQ (rig.state[IDs::DEVICE_IP].toString(), juce::String (device.ip()));
        EXPECT_EQ (rig.state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String (device.ip()));
        EXPECT_EQ (rig.state[IDs::SERIAL].toString(), juce::String (device.serial()));
    }
}

static const qvktest::NetworkNeeds
    severalDevicesPreferPaired ("DeviceFinder.DoABroadcastWithSeveralDevicesPrefersThePairedSerial", 2);
TEST (DeviceFinder, DoABroadcastWithSeveralDevicesPrefersThePairedSerial)
{
    const SimDeviceControl first (0), second (1);
    LinkRig rig;

    struct Case
    {
        const char* firstFault;
        juce::String paired;
        int result;
        const SimDeviceControl* chosen;
        juce::StringArray listedAsOthers;
    };
    // In order: the paired second device is chosen and the first is listed; with nothing paired,
    // the first device to answer is chosen; an unknown pairing lists both devices; and a paired
    // device without a readable serial is neither chosen nor listed.
    const Case cases[] = {
        { "fault refuse-tcp off", second.serial(), VOK::DeviceFinder::chosen, &second, { first.serial() } },
        { "fault refuse-tcp off", "", VOK::DeviceFinder::chosen, &first, {} },
        { "fault refuse-tcp off",
          "NOSUCH0000",
          VOK::DeviceFinder::severalNoneWithPairedSerial,
          nullptr,
          { first.serial(), second.serial() } },
        // The paired device answers discovery but not "/dinfo": no serial, so neither chosen nor listed.
        { "fault refuse-tcp on",
          first.serial(),
          VOK::DeviceFinder::severalNoneWithPairedSerial,
          nullptr,
          { second.serial() } },
        { "fault silent-tcp on",
          first.serial(),
          VOK::DeviceFinder::severalNoneWithPairedSerial,
          nullptr,
          { second.serial() } },
    };

    // Looks the entry up again after each removal, until the root has no SERIAL_ARRAY child left.
    auto forgetForeignSerials = [&] {
        for (auto entry = rig.state.getChildWithName (IDs::SERIAL_ARRAY); entry.isValid();
             entry = rig.state.getChildWithName (IDs::SERIAL_ARRAY))
            rig.state.removeChild (entry, nullptr);
    };

    for (const auto& c : cases)
    {
        commandOk (first, "reset");
        commandOk (first, c.firstFault);
        // The second device answers later, so the sweep lists the devices in a known order.
        commandOk (second, "fault discovery-delay 200");
        forgetForeignSerials();
        rig.state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
        rig.state.setProperty (IDs::SERIAL, c.paired, nullptr);
        juce::String chosenAddress;

        EXPECT_EQ (runWhilePumping ([&] { return rig.finder->doABroadcast (&chosenAddress); }, 10000), c.result)
            << c.paired << c.firstFault;

        const auto expectedAddress = c.chosen != nullptr ? juce::String (c.chosen->ip()) : juce::String();
        EXPECT_EQ (chosenAddress, expectedAddress) << c.paired << c.firstFault;
        EXPECT_EQ (rig.state[IDs::DEVICE_IP].toString(), expectedAddress) << c.paired << c.firstFault;

        if (c.chosen != nullptr)
        {
            EXPECT_EQ (rig.state[IDs::SERIAL].toString(), juce::String (c.chosen->serial()))
                << c.paired << c.firstFault;
        }

        // Only devices with a readable serial that is not the paired one are listed as others, in
        // the order they answered.
        EXPECT_EQ (serialArray (rig.state), c.listedAsOthers) << c.paired << c.firstFault;
    }

    // Searches meet the same devices all day long; each foreign serial is listed once.
    commandOk (first, "reset");
    forgetForeignSerials();
    rig.state.setProperty (IDs::SERIAL, "NOSUCH0000", nullptr);

    // Three sweeps meet the same two devices each time.
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ (runWhilePumping ([&] { return rig.finder->doABroadcast(); }, 10000),
                   VOK::DeviceFinder::severalNoneWithPairedSerial);

    // Still two entries, in answer order, after three sweeps.
    EXPECT_EQ (serialArray (rig.state), juce::StringArray (first.serial(), second.serial()));
}

static const qvktest::NetworkNeeds
    hearingNothingKeepsList ("DeviceFinder.DoABroadcastHearingNothingGivesMinusTenAndKeepsTheLastList", 2);
TEST (DeviceFinder, DoABroadcastHearingNothingGivesMinusTenAndKeepsTheLastList)
{
    const SimDeviceControl first (0), second (1);
    LinkRig rig;

    // A first sweep fills the list with both devices.
    EXPECT_EQ (runWhilePumping ([&] { return rig.broadcast->broadcastToAllInterfaces(); }, 5000), 1);
    ASSERT_TRUE (pumpUntil ([&] { return listedDevices (rig.state).size() == 2; }, 1000));
    const auto lastList = listedDevices (rig.state);

    commandOk (first, "fault no-discovery on");
    commandOk (second, "fault no-discovery on");

    // With both devices silent to discovery, the sweep finds nothing, BROADCAST is cleared, and
    // the list from the last sweep stays.
    EXPECT_EQ (runWhilePumping ([&] { return rig.finder->doABroadcast(); }, 5000), VOK::DeviceFinder::nothingFound);
    EXPECT_TRUE (pumpUntil ([&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]); }, 1000));
    EXPECT_EQ (listedDevices (rig.state), lastList);
}

//==============================================================================
// The discovery sweep

static const qvktest::NetworkNeeds sweepNeeds ("Sweep.*", 1);
static const qvktest::NetworkNeeds threeDevicesListed ("Sweep.ThreeDevicesAreListedCountedAndConnected", 3);

TEST (Sweep, ThreeDevicesAreListedCountedAndConnected)
{
    // Three devices, each expected once with its own serial.
    const SimDeviceControl devices[] = { SimDeviceControl (0), SimDeviceControl (1), SimDeviceControl (2) };
    LinkRig rig;
    ListedDevices expected;
    juce::StringArray serials;

    for (const auto& device : devices)
    {
        expected.insert ({ device.ip(), device.serial() });
        serials.add (device.serial());
    }

    EXPECT_EQ (runWhilePumping ([&] { return rig.broadcast->broadcastToAllInterfaces(); }, 5000), 1);
    // The sweep's results arrive as posted tree writes, so the test pumps until BROADCAST clears
    // and all three devices are listed.
    ASSERT_TRUE (pumpUntil (
        [&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]) && listedDevices (rig.state).size() == 3; },
        1000));

    EXPECT_EQ (listedDevices (rig.state), expected);
    EXPECT_EQ (rig.state[IDs::DEVICE_COUNT], juce::var (3));
    EXPECT_TRUE (rig.state[IDs::CONNECTION].isInt()) << "CONNECTION is written as the number 1";
    EXPECT_EQ (rig.state[IDs::CONNECTION], juce::var (1));
    // The paired serial was empty, so it is taken from one of the three answers.
    EXPECT_TRUE (serials.contains (rig.state[IDs::SERIAL].toString())) << "an empty SERIAL is taken from an answer";

    // Once a serial is paired, a new sweep must not replace it.
    rig.state.setProperty (IDs::SERIAL, "KEEPME0001", nullptr);
    EXPECT_EQ (runWhilePumping ([&] { return rig.broadcast->broadcastToAllInterfaces(); }, 5000), 1);
    EXPECT_TRUE (pumpUntil ([&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]); }, 1000));
    EXPECT_EQ (rig.state[IDs::SERIAL].toString(), "KEEPME0001") << "a paired serial stays";
    EXPECT_EQ (listedDevices (rig.state), expected);
}

// Each interface's own broadcast address: on a /25 it is 192.0.2.127, and 192.0.2.255, the address
// of a /24, leads nowhere.
static const qvktest::NetworkNeeds networkOtherThanA24 ("Sweep.ReachesTheDevicesOfANetworkThatIsNotA24", 1, {}, 25);
TEST (Sweep, ReachesTheDevicesOfANetworkThatIsNotA24)
{
    ASSERT_EQ (juce::SystemStats::getEnvironmentVariable ("QVK_TESTNET_BROADCAST", {}), "192.0.2.127");
    const SimDeviceControl device (0);
    LinkRig rig;

    EXPECT_EQ (runWhilePumping ([&] { return rig.broadcast->broadcastToAllInterfaces(); }, 5000), 1);
    ASSERT_TRUE (pumpUntil (
        [&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]) && ! listedDevices (rig.state).empty(); }, 1000));

    EXPECT_EQ (listedDevices (rig.state), (ListedDevices { { device.ip(), device.serial() } }));
}

static const qvktest::NetworkNeeds onlyNamingAnswersListed ("Sweep.OnlyAnswersThatNameTheDeviceAreListed", 2);
TEST (Sweep, OnlyAnswersThatNameTheDeviceAreListed)
{
    const SimDeviceControl device (0), wronglyNamed (1);
    // The real device answers late, keeping the sweep listening while the crafted answers arrive.
    commandOk (device, "fault discovery-delay 300"); // keeps the sweep listening while the crafted answers arrive
    commandOk (wronglyNamed, "fault wrong-name on");
    LinkRig rig;

    auto sweep = std::async (std::launch::async, [&] { return rig.broadcast->broadcastToAllInterfaces(); });
    // The device has heard the request, so the sweep's socket exists.
    ASSERT_TRUE (pumpUntil ([&] { return discoveryRequestsSeen (device) == 1; }, 3000)) << "the sweep sent nothing";

    // The sweep has its socket once the device heard the request; these arrive while it listens.
    sendDatagram ("127.0.0.2", discoveryReplyPort, "");
    sendDatagram ("127.0.0.3", discoveryReplyPort, "QVK: \"LONG000001\"" + std::string (600, 'x'));
    sendDatagram ("127.0.0.4", discoveryReplyPort, std::string (520, 'y') + " QVK: \"LATE000001\"");
    sendDatagram ("127.0.0.5", discoveryReplyPort, "QVK ABCDEFGHIJKLMNOP");
    sendDatagram ("127.0.0.6", discoveryReplyPort, "XYZ: \"NONAME0001\"");
    // The zero byte comes first, and the length 18 keeps the bytes after it in the string.
    sendDatagram ("127.0.0.7", discoveryReplyPort, std::string ("\0QVK: \"ZERO000001\"", 18));

    ListedDevices expected { { device.ip(), device.serial() },
                             { "127.0.0.3", "LONG000001" },   // only the first 511 bytes count
                             { "127.0.0.5", "K ABCDEFGH" } }; // no colon: ten characters from the third

    for (int sender = 1; sender <= 40; ++sender)
    {
        // Sender 7 gives "MANY000007"; 40 different addresses, each listed once.
        const auto serial = juce::String ("MANY") + juce::String (sender).paddedLeft ('0', 6);
        sendDatagram ("127.0.1." + std::to_string (sender), discoveryReplyPort,
                      "QVK: \"" + serial.toStdString() + "\"");
        expected.insert ({ "127.0.1." + juce::String (sender), serial });
    }

    ASSERT_TRUE (
        pumpUntil ([&] { return sweep.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 5000));
    EXPECT_EQ (sweep.get(), 1);
    ASSERT_TRUE (pumpUntil (
        [&] {
            return ! static_cast<bool> (rig.state[IDs::BROADCAST])
                   && listedDevices (rig.state).size() >= expected.size();
        },
        1000));

    EXPECT_EQ (listedDevices (rig.state), expected);
    // DEVICE_COUNT is expected to equal the number of entries listed.
    EXPECT_EQ (rig.state[IDs::DEVICE_COUNT], juce::var (static_cast<int> (expected.size())));
}

TEST (Sweep, MadeUpDevicesCannotGrowTheListWithoutBound)
{
    const SimDeviceControl device (0);
    commandOk (device, "fault discovery-delay 300"); // keeps the sweep listening while the crafted answers arrive
    LinkRig rig;

    auto sweep = std::async (std::launch::async, [&] { return rig.broadcast->broadcastToAllInterfaces(); });
    ASSERT_TRUE (pumpUntil ([&] { return discoveryRequestsSeen (device) == 1; }, 3000)) << "the sweep sent nothing";

    // 200 made-up senders, each with its own address and serial.
    for (int sender = 1; sender <= 200; ++sender)
        sendDatagram ("127.0.2." + std::to_string (sender), discoveryReplyPort,
                      "QVK: \"" + (juce::String ("FAKE") + juce::String (sender).paddedLeft ('0', 6)).toStdString()
                          + "\"");

    ASSERT_TRUE (
        pumpUntil ([&] { return sweep.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 5000));
    ASSERT_TRUE (pumpUntil (
        [&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]) && listedDevices (rig.state).size() >= 64; },
        1000));

    // The list stops at 64 entries, and DEVICE_COUNT matches it.
    EXPECT_EQ (listedDevices (rig.state).size(), 64u);
    EXPECT_EQ (rig.state[IDs::DEVICE_COUNT], juce::var (64));
}

TEST (Sweep, AFloodedSweepStillEndsWithinItsBound)
{
    const SimDeviceControl device (0);
    LinkRig rig;
    const DatagramFlood flood ("127.0.0.2", discoveryReplyPort, "QVK: \"FLOOD00001\"", 100);

    const auto sweep = timedWhilePumping ([&] { return rig.broadcast->broadcastToAllInterfaces(); }, 8000);
    EXPECT_EQ (sweep.value, 1);
    // A sweep that stopped listening at the first quiet moment would end well before 2 s.
    EXPECT_GE (sweep.ms, 2000.0) << "the flood did not keep the sweep listening";
    EXPECT_LT (sweep.ms, 3500.0) << "a sweep listens two and a half seconds per interface at most";

    ASSERT_TRUE (pumpUntil (
        [&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]) && listedDevices (rig.state).size() >= 2; },
        1000));
    // The flooding sender answered about twenty times but appears once.
    EXPECT_EQ (listedDevices (rig.state),
               (ListedDevices { { device.ip(), device.serial() }, { "127.0.0.2", "FLOOD00001" } }))
        << "a sender heard again and again is listed once";
    EXPECT_EQ (rig.state[IDs::DEVICE_COUNT], juce::var (2));
}

TEST (Sweep, AStopRequestEndsTheSweepAndStartsNoNewOne)
{
    const SimDeviceControl device (0);
    // The device answers only after 2 s, so the sweep is still waiting when the stop is requested.
    commandOk (device, "fault discovery-delay 2000"); // no answer while the sweep waits
    LinkRig rig;

    auto sweep = std::async (std::launch::async, [&] { return rig.broadcast->broadcastToAllInterfaces(); });
    ASSERT_TRUE (pumpUntil ([&] { return discoveryRequestsSeen (device) == 1; }, 3000)) << "the sweep sent nothing";

    const auto stopRequestedAt = monotonicMs();
    // Set directly on the broadcast while the sweep runs on another thread.
    rig.broadcast->stopRequested = true;
    ASSERT_TRUE (
        pumpUntil ([&] { return sweep.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 1000));
    EXPECT_LT (monotonicMs() - stopRequestedAt, 200.0);

    // stopRequested is still set, so the next sweep must return at once.
    const auto nextSweep = timed ([&] { return rig.broadcast->broadcastToAllInterfaces(); });
    EXPECT_LT (nextSweep.ms, 50.0);
    pumpFor (1500); // past the first answer time-out of the stopped sweep, after which a queued job would send

    // Only the stopped sweep's one request ever reached the device.
    EXPECT_EQ (discoveryRequestsSeen (device), 1u) << "a sweep after the stop request sent a discovery datagram";
}

TEST (Sweep, AnAnswerWithoutAUsableSerialNeverBecomesThePairedSerial)
{
    const SimDeviceControl device (0);
    commandOk (device, "fault discovery-delay 300"); // the crafted answers arrive first
    LinkRig rig;

    auto sweep = std::async (std::launch::async, [&] { return rig.broadcast->broadcastToAllInterfaces(); });
    ASSERT_TRUE (pumpUntil ([&] { return discoveryRequestsSeen (device) == 1; }, 3000)) << "the sweep sent nothing";

    // One at a time, each in the tree before the next arrives, as answers from a slow network are.
    sendDatagram ("127.0.0.2", discoveryReplyPort, "QVK: \"Error");
    // Each crafted answer is in the tree before the next one is sent, matching the order the test
    // describes.
    ASSERT_TRUE (pumpUntil ([&] { return static_cast<int> (rig.state[IDs::DEVICE_COUNT]) == 1; }, 1000));
    sendDatagram ("127.0.0.3", discoveryReplyPort, "QVK: \"");
    ASSERT_TRUE (pumpUntil ([&] { return static_cast<int> (rig.state[IDs::DEVICE_COUNT]) == 2; }, 1000));

    ASSERT_TRUE (
        pumpUntil ([&] { return sweep.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 5000));
    ASSERT_TRUE (pumpUntil (
        [&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]) && listedDevices (rig.state).size() == 3; },
        1000));

    // The real device answers last, yet its serial is the one paired.
    EXPECT_EQ (rig.state[IDs::SERIAL].toString(), juce::String (device.serial()))
        << "the first answer that can name a device pairs";
    EXPECT_EQ (listedDevices (rig.state),
               (ListedDevices { { device.ip(), device.serial() }, { "127.0.0.2", "Error" }, { "127.0.0.3", "" } }))
        << "every answer is still listed";
}

static const qvktest::NetworkNeeds replacedStateRebuilt ("Sweep.KeepsRebuildingTheListOfAReplacedState", 2);
TEST (Sweep, KeepsRebuildingTheListOfAReplacedState)
{
    const SimDeviceControl first (0), second (1);
    // The second device is silent to discovery at first, so the first sweep lists only the first
    // device.
    commandOk (second, "fault no-discovery on");
    LinkRig rig;

    EXPECT_EQ (runWhilePumping ([&] { return rig.broadcast->broadcastToAllInterfaces(); }, 5000), 1);
    ASSERT_TRUE (pumpUntil (
        [&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]) && listedDevices (rig.state).size() == 1; },
        1000));

    // What a preset load does to the parameter state: a new tree, with a copy of the list.
    rig.state = rig.state.createCopy();
    commandOk (second, "fault no-discovery off");

    EXPECT_EQ (runWhilePumping ([&] { return rig.broadcast->broadcastToAllInterfaces(); }, 5000), 1);
    EXPECT_TRUE (pumpUntil (
        [&] { return ! static_cast<bool> (rig.state[IDs::BROADCAST]) && listedDevices (rig.state).size() == 2; },
        1000));
    EXPECT_EQ (listedDevices (rig.state),
               (ListedDevices { { first.ip(), first.serial() }, { second.ip(), second.serial() } }));
    // However often the list was rebuilt, the root holds exactly two children.
    EXPECT_EQ (rig.state.getNumChildren(), 2)
        << "the state holds one list (and DNAME_ARRAY), however often it was rebuilt";
}
