// The "/dinfo" answer: whatever a host at a device's address sends back, read for the serial and
// checked for the device's identity.
#include "FuzzSupport.h"

#include "vok_device_answers.h"
#include "vok_link_results.h"

namespace
{
const juce::String deviceName { "QVK" };
const juce::String pairedSerial { "QVK0000042" };
} // namespace

// Reads each input for its serial, then for its identity against three serials; any broken rule
// aborts through check, so the fuzzer keeps the input.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace VOK::DeviceAnswers;
    const auto answer = qvkfuzz::textOf (data, size);

    const auto reading = serialFromInfoPage (answer);
    // Either the read failed and gave errorText, or the serial sits quoted right after the SNR
    // marker in the answer itself.
    qvkfuzz::check (reading.serial == errorText || answer.contains ("SNR: \"" + reading.serial + "\""),
                    "a serial read is the text between the marker and the next quote");
    qvkfuzz::check (! reading.pageLooksBroken || reading.serial == errorText, "a broken page gives no serial");

    // A fixed serial, an empty one and the one just read, so identity is also checked against a
    // serial the answer itself supplies.
    for (const auto& serial : { pairedSerial, juce::String(), reading.serial })
    {
        const auto identity = identityFromInfoPage (answer, deviceName, serial);
        qvkfuzz::check (identity.result == VOK::identityConfirmed || identity.result == VOK::identityOtherSerial
                            || identity.result == VOK::identityNotTheDevice,
                        "the identity is one of the three readings");
        // Only a confirmed result must find the device name in the answer.
        qvkfuzz::check (identity.result != VOK::identityConfirmed || answer.contains (deviceName),
                        "a confirmed identity names the device");
    }

    return 0;
}
