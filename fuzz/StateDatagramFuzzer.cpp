// The state datagram: any datagram from the paired device's address on the state port, cut into its
// two JSON halves as the port does and applied to the parameters as the processor does for the
// device's reports.
//
// An input is a run of datagrams: each zero byte ends a datagram's text (the reader stops there
// too), and the next datagram starts after it. Later datagrams meet the processor as the earlier
// ones left it, as the device's stream does, so a seed of two reports reaches the path where the
// first report already ended the hand-shake.
#include "FuzzSupport.h"

#include "vok_device_answers.h"
#include "vok_ids.h"

#include <cstring>
#include <vector>

namespace
{
const juce::String deviceAddress { "192.0.2.10" };

// The largest datagram the state port reads.
constexpr size_t largestDatagram = 65535;

// The state every input starts from: just paired, the hand-shake still waiting for the first
// report, every parameter at its default, and no report seen yet.
void startFromPairedProcessor (VOK::PluginProcessor& processor)
{
    auto& state = processor.apvts.state;

    // The address is set as the link would, without the search that a new address starts.
    processor.suppressIpEcho = true;
    state.setProperty (VOK::IDs::DEVICE_IP, deviceAddress, nullptr);
    processor.suppressIpEcho = false;

    state.setProperty (VOK::IDs::UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
    state.setProperty (VOK::IDs::UDP_JSON_DATA_COMP, juce::String(), nullptr);
    state.setProperty (VOK::IDs::PLUGIN_INIT, true, nullptr);

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    qvkfuzz::dispatchPendingMessages();
}

// What the receiver does with a frame on the message thread: the two halves become the tree's
// report texts, which the processor listens to.
void deliver (VOK::PluginProcessor& processor, const VOK::DeviceAnswers::StateFrame& frame)
{
    auto& state = processor.apvts.state;
    state.setProperty (VOK::IDs::UDP_JSON_DATA_KNOBS, frame.knobs, nullptr);
    state.setProperty (VOK::IDs::UDP_JSON_DATA_COMP, frame.comp, nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = qvkfuzz::processor();
    startFromPairedProcessor (processor);

    // The port's buffer: the datagram with a zero byte after it.
    std::vector<char> received (juce::jmin (size, largestDatagram) + 1, 0);

    for (size_t start = 0; start < size;)
    {
        const auto count = juce::jmin (size - start, largestDatagram);
        std::memcpy (received.data(), data + start, count);
        received[count] = 0;

        if (const auto frame = VOK::DeviceAnswers::parseableStateFrame (received.data(), count))
        {
            qvkfuzz::check (frame->knobs.endsWith ("]]}\"") && frame->comp.startsWithChar ('{'),
                            "a frame keeps its boundary's brackets");
            deliver (processor, *frame);
        }

        qvkfuzz::dispatchPendingMessages();
        qvkfuzz::checkParametersInRange (processor);

        const auto text = strnlen (received.data(), count);
        start += text + 1;
    }

    return 0;
}
