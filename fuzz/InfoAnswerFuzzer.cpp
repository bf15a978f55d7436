// The "/info" answer: whatever a host at a device's address sends back, read for the state port.
#include "FuzzSupport.h"

#include "vok_device_answers.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Kind = VOK::DeviceAnswers::PortReading::Kind;
    const auto reading = VOK::DeviceAnswers::portFromInfoPage (qvkfuzz::textOf (data, size));

    qvkfuzz::check (reading.kind != Kind::noPort || reading.port == -1, "no port reads as -1");
    qvkfuzz::check (reading.kind != Kind::empty || reading.port == 0, "an empty port reads as 0");

    // Five characters of digits with an optional sign: never more than five digits' worth.
    qvkfuzz::check (reading.kind != Kind::port || (reading.port >= -9999 && reading.port <= 99999),
                    "a port read from five characters has at most five digits");
    return 0;
}
