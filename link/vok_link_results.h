#pragma once

// The small integer results of the device link, named in one place. Their values are the ones
// these calls have always returned (tests and callers compare against them), so the calls return
// ints; inside the link, the steps and fields that carry a result have its enum type.
// The raw GET's results are TcpIp::SiteResult and a sweep-and-choose's are DeviceFinder::Result,
// each beside the one call that returns it.
namespace VOK
{
// The reachability probe of a device's HTTP port (TcpIp::checkSocketConnection).
enum ProbeResult
{
    probeAnswered = 1,
    probeUnanswered = -1
};

// Whether the device at an address is the paired one, from its "/dinfo" page
// (DeviceAnswers::identityFromInfoPage, DeviceFinder::checkRightDevice).
enum IdentityResult
{
    identityConfirmed = 1,   // the right kind of device with the expected serial (or none expected)
    identityOtherSerial = 2, // the right kind of device with another serial
    identityNotTheDevice = -1,
    identityNoAnswer = -2
};

// A discovery sweep (Broadcast::broadcastToAllInterfaces).
enum SweepResult
{
    sweepRan = 1,         // sent on every interface, or stopped on request
    sweepNoInterface = -1 // no interface list, or no interface to send on
};

// The device's state port as its "/info" page gives it (DeviceFinder::getDevicePort), when the
// page names no port above zero.
enum StatePortResult
{
    statePortEmpty = 0,   // the port's place on the page is empty
    statePortMissing = -1 // no page, or no port on it
};

// How a search ended, as DEVICE_FINDER_RESULT shows it.
enum SearchOutcome
{
    searchFoundDevice = 1,
    searchFoundNothing = -1
};
} // namespace VOK
