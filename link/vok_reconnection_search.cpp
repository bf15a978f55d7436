/*
 * Finds the device to reconnect to, trying steps in order. It first tries the stored address with
 * the wanted serial, then checks DEVICE_IP and sweeps. It then chooses among the last sweep's
 * answers, and finally asks addresses heard sending on the listening port. The first step that
 * yields a target ends the search, and run then fetches its state port. checkDeviceAtAddress and
 * settle fill checkedAddress, sweptAddress and lastAddressGivenToSetIP, and chooseFromLastSweep
 * reads them as fallbacks, so the order in run matters. The shutdown flag is checked between steps
 * and inside waits; a stop yields no target.
 */
#include "vok_reconnection_search.h"

#include "vok_device_answers.h"
#include "vok_ids.h"
#include "vok_link_results.h"
#include "vok_socket.h"

#include <sys/socket.h>

namespace VOK
{
ReconnectionSearch::ReconnectionSearch (DeviceFinder& finderToUse, TcpIp& tcpIpToUse, Broadcast& broadcastToUse,
                                        StateMirror& stateMirror, const std::atomic<bool>& shutdownFlag,
                                        std::function<juce::String()> savedSerialSource)
    : finder (finderToUse),
      tcpIp (tcpIpToUse),
      broadcast (broadcastToUse),
      mirror (stateMirror),
      shuttingDown (shutdownFlag),
      savedSerial (std::move (savedSerialSource))
{
}

bool ReconnectionSearch::isUsableSerial (const juce::String& serial)
{
    return DeviceAnswers::isUsableSerial (serial);
}

juce::String ReconnectionSearch::wantedSerial() const
{
    const auto saved = savedSerial();
    return saved.isNotEmpty() ? saved : mirror.serial();
}

std::optional<ReconnectionSearch::Target> ReconnectionSearch::run()
{
    if (stopping())
        return std::nullopt;

    auto target = confirmStoredDevice();

    if (! target && ! stopping())
    {
        // settle runs after every failed confirmation and publishes what the check or sweep found.
        // Only its chooseFromLastSweep answer leads to reading the sweep; otherwise the search
        // goes straight to listening.
        const auto next = settle (checkDeviceAtAddress());

        if (next == NextStep::chooseFromLastSweep && ! stopping())
            target = chooseFromLastSweep();

        if (! target && ! stopping())
            target = listenForSenders();
    }

    // The port is fetched only for a target that survives these checks, so a stop costs no "/info"
    // request.
    if (! target || target->address.isEmpty() || stopping())
        return std::nullopt;

    target->port = finder.getDevicePort (target->address);
    return target;
}

std::optional<ReconnectionSearch::Target> ReconnectionSearch::confirmStoredDevice()
{
    const auto address = mirror.deviceIp();
    const auto wanted = wantedSerial();

    if (address.isEmpty() || wanted.isEmpty())
        return std::nullopt;

    const auto serial = finder.getSerialFromDevice (address);

    // Matching is exact and case-sensitive; a differing serial or a failed read sends the search
    // on to the slower steps.
    if (serial == DeviceAnswers::errorText || serial != wanted)
        return std::nullopt;

    return Target { address, serial };
}

IdentityResult ReconnectionSearch::checkDeviceAtAddress()
{
    finder.publishProperty (IDs::SEARCHING_DEVICE_NUMBER, 1);
    checkedAddress = mirror.deviceIp();

    if (checkedAddress.isEmpty())
        return identityNotTheDevice;

    tcpIp.setIP (checkedAddress);
    lastAddressGivenToSetIP = checkedAddress;

    // The stop callback lets a shutdown end the probes early instead of waiting out three
    // unanswered ones.
    const bool reachable = tcpIp.answersAnyOfThreeProbes (checkedAddress, [this] { return stopping(); });

    if (! reachable || stopping())
        return identityNotTheDevice;

    const auto identity = finder.checkRightDevice (0);

    if (identity == identityConfirmed)
        return identityConfirmed;

    // DEVICE_IP is cleared only when the page did not show the right kind of device and a fresh
    // serial read also fails; a device with another serial keeps its address. Either way
    // identityNotTheDevice is returned, so settle goes on to a sweep.
    if (identity != identityOtherSerial && finder.getSerialFromDevice (checkedAddress) == DeviceAnswers::errorText)
        finder.publishProperty (IDs::DEVICE_IP, juce::String());

    return identityNotTheDevice;
}

juce::String ReconnectionSearch::serialOrKnown (const juce::String& address, const juce::String& knownSerial)
{
    // A second read can fail where the first worked; the serial already known for the device then
    // stands, so "Error" or an empty text never becomes the paired serial.
    const auto serial = finder.getSerialFromDevice (address);
    return isUsableSerial (serial) ? serial : knownSerial;
}

ReconnectionSearch::NextStep ReconnectionSearch::settle (IdentityResult identity)
{
    // publishFound reads the serial again and fetches the port; getDevicePort may already publish
    // that port before it is published here once more.
    auto publishFound = [this] (const juce::String& address, const juce::String& knownSerial) {
        const auto serial = serialOrKnown (address, knownSerial);

        if (isUsableSerial (serial))
            finder.publishProperty (IDs::SERIAL, serial);

        finder.publishProperty (IDs::DEVICE_PORT, finder.getDevicePort (address));
        finder.publishProperty (IDs::DEVICE_FINDER, false);
        finder.publishProperty (IDs::CONNECTION, true);
    };

    if (identity == identityConfirmed)
    {
        // For a confirmed device, the known serial is the mirror's, so a failed re-read keeps it.
        // A swept device has none known, so a failed re-read publishes no serial.
        publishFound (checkedAddress, mirror.serial());
        finder.publishProperty (IDs::DEVICE_CHECKER, false);
        finder.publishProperty (IDs::DEVICE_FINDER_RESULT, searchFoundDevice);
        finder.publishProperty (IDs::DEVICE_FINDER_SEARCHING, false);
        return NextStep::chooseFromLastSweep;
    }

    const auto result = finder.doABroadcast (&sweptAddress);

    if (sweptAddress.isNotEmpty())
        lastAddressGivenToSetIP = sweptAddress;

    switch (result)
    {
        case DeviceFinder::chosen:
            publishFound (sweptAddress, {});
            finder.publishProperty (IDs::DEVICE_FINDER_RESULT, searchFoundDevice);
            finder.publishProperty (IDs::DEVICE_FINDER_SEARCHING, false);
            return NextStep::chooseFromLastSweep;

        // Several devices without a match still count as found; the wrong-serial alert tells this
        // case apart.
        case DeviceFinder::severalWithoutSerial:
        case DeviceFinder::severalNoneWithPairedSerial:
            finder.publishProperty (IDs::SERIAL_ALERT_WRONG_SERIAL, true);
            finder.publishProperty (IDs::DEVICE_FINDER_RESULT, searchFoundDevice);
            finder.publishProperty (IDs::DEVICE_FINDER_SEARCHING, false);
            return NextStep::chooseFromLastSweep;

        case DeviceFinder::nothingFound:
            finder.publishProperty (IDs::DEVICE_FINDER, false);
            finder.publishProperty (IDs::DEVICE_FINDER_RESULT, searchFoundNothing);
            finder.publishProperty (IDs::DEVICE_FINDER_SEARCHING, false);
            return NextStep::listen;

        default:
            finder.publishProperty (IDs::DEVICE_FINDER_SEARCHING, false);
            return NextStep::listen;
    }
}

std::optional<ReconnectionSearch::Target> ReconnectionSearch::chooseFromLastSweep()
{
    const auto found = broadcast.snapshot();
    juce::Array<Target> candidates;

    // Only answers with both an address and a serial become candidates. The serial serves only for
    // ordering, because firstThatAnswers reads it again.
    for (int i = 0; i < found.count; ++i)
        if (found.ips[i].isNotEmpty() && found.serials[i].isNotEmpty())
            candidates.add ({ found.ips[i], found.serials[i] });

    if (candidates.isEmpty())
    {
        auto fallback = found.lastFoundIp;

        // The fallback chain is the sweep's last found address, then the last address given to
        // setIP, then the slave-connected address. The single fallback carries no serial.
        if (fallback.isEmpty())
            fallback = lastAddressGivenToSetIP.isNotEmpty() ? lastAddressGivenToSetIP : mirror.slaveConnectedIp();

        if (fallback.isEmpty())
            return std::nullopt;

        candidates.add ({ fallback, {} });
    }

    return firstThatAnswers (pairedFirst (candidates));
}

juce::Array<ReconnectionSearch::Target> ReconnectionSearch::pairedFirst (juce::Array<Target> candidates) const
{
    const auto saved = savedSerial();

    // Only the first candidate with the saved serial moves to the front; the rest keep their
    // order. For example, [X "B", Y "A", Z "C"] with saved "A" becomes [Y, X, Z]. An empty saved
    // serial leaves the list unchanged.
    for (int i = 0; i < candidates.size() && saved.isNotEmpty(); ++i)
    {
        if (candidates[i].serial == saved)
        {
            candidates.move (i, 0);
            break;
        }
    }

    return candidates;
}

std::optional<ReconnectionSearch::Target> ReconnectionSearch::firstThatAnswers (const juce::Array<Target>& candidates)
{
    juce::StringArray asked;

    // The sweep only heard a discovery answer; a device whose HTTP side is closed or hanging cannot
    // be paired with, and settling on it would keep every search on it while a working device waits.
    for (const auto& candidate : candidates)
    {
        if (stopping())
            break;

        // An address listed twice, such as a fallback equal to a candidate, is asked only once.
        if (asked.contains (candidate.address))
            continue;

        asked.add (candidate.address);
        const auto serial = finder.getSerialFromDevice (candidate.address);

        if (isUsableSerial (serial))
            return Target { candidate.address, serial };
    }

    return std::nullopt;
}

juce::StringArray ReconnectionSearch::collectSenders()
{
    juce::StringArray senders;
    Net::UdpSocket socket;

    if (! socket.isValid())
        return senders;

    // Both reuse options are set before binding so the bind can succeed while another socket set
    // up the same way holds listeningPort.
    socket.setOption (SOL_SOCKET, SO_REUSEADDR, 1);
    socket.setOption (SOL_SOCKET, SO_REUSEPORT, 1);

    if (! socket.bindAny (listeningPort))
        return senders;

    const auto deadline = Net::monotonicMs() + listeningWindowMs;

    while (Net::monotonicMs() < deadline && ! stopping())
    {
        // Waiting in 200 ms slices with the stop callback bounds how long a stop goes unnoticed; a
        // timeout or error just loops until the deadline.
        if (socket.waitReadable (200, [this] { return stopping(); }) <= 0)
            continue;

        // The payload is never looked at. Once mostSendersAsked addresses are held, datagrams are
        // still drained but their senders are ignored.
        char datagram[1500];
        juce::uint32 sender = 0;

        // Only the senders count; who sends is outside input, so only so many are ever asked.
        if (socket.receive (datagram, sizeof (datagram), sender) >= 0 && senders.size() < mostSendersAsked)
            senders.addIfNotAlreadyThere (Net::formatDottedAddress (sender));
    }

    return senders;
}

std::optional<ReconnectionSearch::Target> ReconnectionSearch::listenForSenders()
{
    juce::Array<Target> candidates;

    for (const auto& sender : collectSenders())
    {
        if (stopping())
            break;

        // Senders are asked in the order first heard, and only a usable serial makes one a
        // candidate.
        const auto serial = finder.getSerialFromDevice (sender);

        if (isUsableSerial (serial))
            candidates.add ({ sender, serial });
    }

    if (candidates.isEmpty())
        return std::nullopt;

    const auto saved = savedSerial();

    // A sender with the saved serial wins wherever it was heard; otherwise the earliest sender
    // with a usable serial is taken, whatever its serial.
    for (const auto& candidate : candidates)
        if (saved.isNotEmpty() && candidate.serial == saved)
            return candidate;

    return candidates.getFirst();
}
} // namespace VOK
