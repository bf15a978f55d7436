/*
 * Answers pairing questions from the device's HTTP pages and a discovery sweep.
 * getSerialFromDevice and checkRightDevice read "/dinfo", getDevicePort reads "/info", and
 * doABroadcast picks one address from the sweep's snapshot. The pure DeviceAnswers readers
 * interpret each page, and results go to the state tree only through the poster. doABroadcast
 * points TcpIp at its choice before reading a serial, so later fetches reach that device; it
 * records passed-over serials through listForeignSerial.
 */
#include "vok_device_finder.h"

#include "StatePoster.h"
#include "vok_device_answers.h"
#include "vok_ids.h"
#include "vok_link_results.h"

namespace VOK
{
DeviceFinder::DeviceFinder (TcpIp* tcpIpToUse, Broadcast* broadcastToUse, juce::ValueTree& stateTree,
                            StateMirror& stateMirror)
    : tcpIp (tcpIpToUse),
      broadcast (broadcastToUse),
      state (stateTree),
      mirror (stateMirror),
      dnameArray (IDs::DNAME_ARRAY),
      poster (stateTree)
{
    state.addListener (this);
    state.appendChild (dnameArray, nullptr);
}

DeviceFinder::~DeviceFinder()
{
    state.removeListener (this);
}

void DeviceFinder::publishProperty (const juce::Identifier& id, const juce::var& value) const
{
    poster.setProperty (id, value);
}

void DeviceFinder::listForeignSerial (juce::ValueTree& root, const juce::String& serial)
{
    // The length is checked before the scan, so an oversized serial costs no walk of the tree and
    // is never stored.
    if (serial.length() > longestListedSerial)
        return;

    juce::StringArray listed;

    // The list is rebuilt from the tree on every call, so the tree is the only record of what was
    // listed; each entry is read through its first item.
    for (const auto& child : root)
        if (child.hasType (IDs::SERIAL_ARRAY))
            listed.add (child.getChildWithName (IDs::SERIAL_ARRAY_ITEM)[IDs::SERIAL].toString());

    // A duplicate or a full list ends the call silently: with 64 entries, a 65th new serial is
    // dropped, not swapped in.
    if (listed.contains (serial) || listed.size() >= mostForeignSerials)
        return;

    juce::ValueTree item (IDs::SERIAL_ARRAY_ITEM);
    item.setProperty (IDs::SERIAL, serial, nullptr);
    juce::ValueTree entry (IDs::SERIAL_ARRAY);
    entry.appendChild (item, nullptr);
    root.appendChild (entry, nullptr);
}

juce::String DeviceFinder::getSerialFromDevice (const juce::String& address) const
{
    if (address.isEmpty())
        return DeviceAnswers::errorText;

    const auto answer = tcpIp->fetch ("/dinfo", address);

    // Any result other than siteAnswered gives "Error" without the text being read.
    if (answer.result != TcpIp::siteAnswered)
        return DeviceAnswers::errorText;

    const auto reading = DeviceAnswers::serialFromInfoPage (answer.text);

    // A broken page may mean the device is going away; the probe is what the device has always
    // seen in that case, and its result does not matter here.
    if (reading.pageLooksBroken)
        tcpIp->checkSocketConnection();

    return reading.serial;
}

int DeviceFinder::getDevicePort (const juce::String& address) const
{
    TcpIp::Answer answer;

    {
        // The lock covers only the fetch, so concurrent callers take turns on "/info" but parse
        // and publish in parallel.
        const juce::ScopedLock lock (portLock);
        answer = tcpIp->fetch ("/info", address);
    }

    // Only a negative fetch result publishes -1. A page that reads as noPort returns -1 below
    // without publishing, and an empty place publishes nothing, so DEVICE_PORT keeps its earlier
    // value in both cases.
    if (answer.result < 0)
    {
        publishProperty (IDs::DEVICE_PORT, statePortMissing);
        return statePortMissing;
    }

    const auto reading = DeviceAnswers::portFromInfoPage (answer.text);

    switch (reading.kind)
    {
        case DeviceAnswers::PortReading::Kind::port:
            publishProperty (IDs::DEVICE_PORT, reading.port);
            return reading.port;

        case DeviceAnswers::PortReading::Kind::empty:
            return statePortEmpty;

        case DeviceAnswers::PortReading::Kind::noPort:
            break;
    }

    return statePortMissing;
}

int DeviceFinder::doABroadcast (juce::String* chosenAddress)
{
    // sweepNoInterface is reported as -1, the same code as an unreadable serial.
    if (broadcast->broadcastToAllInterfaces() != sweepRan)
        return noInterfaceOrSerial;

    const auto found = broadcast->snapshot();

    // choose sets TcpIp's address first and publishes SERIAL only when the serial is usable, so an
    // empty or "Error" serial never overwrites the paired one.
    auto choose = [&] (const juce::String& address, const juce::String& serial) {
        tcpIp->setIP (address);
        publishProperty (IDs::DEVICE_IP, address);

        if (DeviceAnswers::isUsableSerial (serial))
            publishProperty (IDs::SERIAL, serial);

        if (chosenAddress != nullptr)
            *chosenAddress = address;
    };

    if (found.count == 1)
    {
        const auto address = found.ips[0];
        // A lone device is chosen before it is probed or read, so DEVICE_IP and chosenAddress are
        // set even when the call then returns -2 or -1.
        choose (address, {});

        if (! tcpIp->answersAnyOfThreeProbes (address))
            return singleDeviceSilent;

        const auto serial = getSerialFromDevice (address);

        if (serial == DeviceAnswers::errorText)
            return noInterfaceOrSerial;

        // Taken whatever its serial, but an empty one must not replace the paired serial.
        if (DeviceAnswers::isUsableSerial (serial))
            publishProperty (IDs::SERIAL, serial);

        return chosen;
    }

    if (found.count == 0)
        return nothingFound;

    // The first readable serial that matches, or meets no paired serial, wins. For example, with
    // paired "A" and answers "B" then "A", the second is chosen after "B" is listed as foreign.
    const auto pairedSerial = mirror.serial();

    for (const auto& address : found.ips)
    {
        if (address.isEmpty())
            continue;

        const auto serial = getSerialFromDevice (address);

        if (serial == DeviceAnswers::errorText)
            continue;

        if (pairedSerial.isEmpty() || pairedSerial == serial)
        {
            choose (address, serial);
            return chosen;
        }

        // Which serials are listed is known only on the message thread, so the check runs there.
        poster.edit ([serial] (juce::ValueTree& root) { listForeignSerial (root, serial); });
    }

    // The paired serial is read again, so one set meanwhile gives 12 rather than 10.
    return mirror.serial().isNotEmpty() ? severalNoneWithPairedSerial : severalWithoutSerial;
}

int DeviceFinder::checkRightDevice (int)
{
    // The int argument is unused; the address is whatever DEVICE_IP the mirror holds now.
    const auto address = mirror.deviceIp();
    const auto answer = tcpIp->fetch ("/dinfo", address);

    if (answer.result != TcpIp::siteAnswered)
        return identityNoAnswer;

    const auto reading = DeviceAnswers::identityFromInfoPage (answer.text, mirror.deviceName(), mirror.serial());

    if (reading.pageLooksBroken)
        tcpIp->checkSocketConnection();

    return reading.result;
}
} // namespace VOK
