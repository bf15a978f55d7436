// The discovery answer: any datagram that reaches the sweep's socket on the local network.
#include "FuzzSupport.h"

#include "vok_device_answers.h"
#include "vok_text_from_bytes.h"

#include <cstring>

namespace
{
const juce::String deviceName { "QVK" };

// The serial stands ten characters long three characters after the answer's first colon.
constexpr int serialLength = 10;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As the sweep receives it: at most 511 bytes into a zeroed 512-byte buffer.
    char buffer[512] {};
    std::memcpy (buffer, data, juce::jmin (size, sizeof (buffer) - 1));
    const auto serial = VOK::DeviceAnswers::serialFromDiscoveryAnswer (buffer, sizeof (buffer) - 1, deviceName);

    // The reader also takes the bytes as they came, without a zero after them.
    const auto unterminated =
        VOK::DeviceAnswers::serialFromDiscoveryAnswer (reinterpret_cast<const char*> (data), size, deviceName);
    qvkfuzz::check (serial == unterminated, "the answer reads the same from the sweep's buffer and from its own bytes");

    if (serial)
    {
        qvkfuzz::check (serial->length() <= serialLength, "a serial is at most ten characters");
        qvkfuzz::check (
            VOK::DeviceAnswers::containsWholeWord (VOK::textFromBytes (buffer, sizeof (buffer) - 1), deviceName),
            "an accepted answer names the device as a whole word");
    }

    return 0;
}
