#include "support/LargestSaves.h"

#include "support/CostliestXml.h"
#include "support/LargestSaveValues.h"

#include "PluginProcessor.h"
#include "vok_device_answers.h"
#include "vok_device_finder.h"
#include "vok_ids.h"
#include "vok_preset_panel.h"
#include "vok_socket.h"
#include "vok_stream_port.h"
#include "vok_text_from_bytes.h"

#include <algorithm>
#include <functional>
#include <string>

namespace qvktest
{
namespace
{
namespace IDs = VOK::IDs;

// Puts a case's texts into the processor's state as the link's readers give them; returns why it
// could not, or nothing.
using Fill = std::function<juce::String (VOK::PluginProcessor&)>;

constexpr int mostListedDevices = 64; // a sweep lists no more
const juce::String ordinarySerial { "SIM0000001" };

// Bytes the framework writes as character references, each class at its longest: one byte above
// ASCII becomes a character of two bytes, a control character one of one byte, and the five
// characters with names of their own take a named reference.
const std::string bytesAboveAscii = [] {
    std::string bytes;

    for (int byte = 0x80; byte <= 0xff; ++byte)
        bytes += static_cast<char> (byte);

    return bytes;
}();
const std::string controlCharacters = [] {
    std::string bytes;

    for (int byte = 0x01; byte < 0x20; ++byte)
        bytes += static_cast<char> (byte);

    return bytes;
}();
const std::string namedEscapes = "\"<>&'";
// Beside them, the characters the framework writes as they are but that stand for markup outside a
// value: "=" opens an attribute's value and "'" may quote one.
const std::string mixedBytes = "a\xe9\x01&\"\xff<\x7f>\x1f'0\x80=";

// The device's own frame, knob values the ones the save gives the parameters, then a text of the
// filler's bytes up to the largest datagram a state port reads.
std::string stateDatagram (const std::string& filler)
{
    std::string datagram = "{\"knobs\": [";

    for (int knob = 0; knob < 8; ++knob)
    {
        const auto* saved =
            std::find_if (largestSaveParameters.begin(), largestSaveParameters.end(),
                          [knob] (const auto& p) { return std::string (p.id) == std::to_string (knob); });
        datagram += (knob > 0 ? "," : "") + std::string ("[") + juce::String (saved->value).toStdString() + ",0,0,0,0]";
    }

    datagram += "], \"comp\": 3, \"name\": \"";
    const std::string end = "\"}";

    for (size_t i = 0; datagram.size() + end.size() < VOK::largestStateDatagram; ++i)
        datagram += filler[i % filler.size()];

    return datagram + end;
}

Fill deviceTexts (const std::string& filler)
{
    return [filler] (VOK::PluginProcessor& processor) -> juce::String {
        const auto datagram = stateDatagram (filler);
        const auto frame = VOK::DeviceAnswers::parseableStateFrame (datagram.data(), datagram.size());

        if (! frame)
            return "the state port does not take the datagram";

        processor.apvts.state.setProperty (IDs::UDP_JSON_DATA_KNOBS, frame->knobs, nullptr);
        processor.apvts.state.setProperty (IDs::UDP_JSON_DATA_COMP, frame->comp, nullptr);
        return {};
    };
}

// A "/dinfo" answer at the cap of what the link reads, its serial running to the end in bytes that
// are not UTF-8, each of which reads as U+FFFD.
juce::String longestSerial()
{
    std::string page = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"device\": \"QVK\", \"SNR: \"";
    const auto cap = static_cast<size_t> (VOK::Net::GetLimits {}.maxAnswerBytes);
    page.append (cap - page.size() - 1, '\xff');
    page += '"';
    return VOK::DeviceAnswers::serialFromInfoPage (VOK::textFromBytes (page.data(), page.size())).serial;
}

// The longest name the naming rule takes, in characters of two bytes: as many folders as it allows,
// each name as long as a folder's may be, then the file's own name as long as it may be.
juce::String longestPresetName (const Service::PresetManager& store)
{
    const juce::String character (juce::CharPointer_UTF8 ("\xc3\xa9"));
    const auto accepted = [&store] (const juce::String& name) { return store.problemWithName (name).isEmpty(); };

    juce::String folders;

    while (accepted (folders + character + "/" + character))
    {
        auto folder = character;

        while (accepted (folders + folder + character + "/" + character))
            folder += character;

        folders += folder + "/";
    }

    auto file = character;

    while (accepted (folders + file + character))
        file += character;

    return folders + file;
}

juce::String longestListsAndNames (VOK::PluginProcessor& processor)
{
    auto& state = processor.apvts.state;
    auto deviceList = state.getChildWithName (IDs::DEVICE_IP_LIST);
    const std::string answer = "QVK: \"" + std::string (10, '\xff') + "\"";

    for (int i = 0; i < mostListedDevices; ++i)
    {
        const auto serial = VOK::DeviceAnswers::serialFromDiscoveryAnswer (answer.data(), answer.size(), "QVK");

        if (! serial)
            return "the sweep does not take the discovery answer";

        juce::ValueTree entry (IDs::DEVICE_IP);
        entry.setProperty (IDs::DEVICE_IP, "192.0.2." + juce::String (100 + i), nullptr);
        entry.setProperty (IDs::SERIAL, *serial, nullptr);
        deviceList.appendChild (entry, nullptr);
    }

    const auto foreign = longestSerial().substring (0, VOK::DeviceFinder::longestListedSerial - 2);

    for (int i = 0; i < VOK::DeviceFinder::mostForeignSerials; ++i)
        VOK::DeviceFinder::listForeignSerial (state, juce::String (i).paddedLeft ('0', 2) + foreign);

    state.setProperty (Service::PresetManager::presetNameProperty, longestPresetName (*processor.presetManager),
                       nullptr);
    return {};
}

// A preset from elsewhere, the costliest the store loads, leaves its share of the state beside the
// link's texts.
juce::String costliestLoadedPreset (VOK::PluginProcessor& processor)
{
    auto& store = *processor.presetManager;
    const juce::String name { "costliest-accepted" };
    store.getPresetFile (name).replaceWithText (
        costliestAcceptedXml (VOK::HostState::largestAcceptedXml, VOK::HostState::fileReadingBounds));
    store.loadPreset (name);

    return store.currentPreset.toString() == name ? juce::String() : "the store does not load the costliest preset";
}

struct Prepared
{
    std::unique_ptr<VOK::PluginProcessor> processor;
    juce::String problem;
};

Prepared prepare (const juce::String& serial, const std::vector<Fill>& fills)
{
    Prepared prepared { std::make_unique<VOK::PluginProcessor>(), {} };

    for (const auto& fill : fills)
        if (prepared.problem = fill (*prepared.processor); prepared.problem.isNotEmpty())
            return prepared;

    prepared.processor->apvts.state.setProperty (IDs::SERIAL, serial, nullptr);

    // The host's own changes come last, as the device's reports would otherwise be taken over them.
    for (const auto& saved : largestSaveParameters)
        if (auto* parameter = prepared.processor->apvts.getParameter (saved.id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (saved.value)));

    return prepared;
}

const std::vector<Fill> allTheLongestTexts { deviceTexts (bytesAboveAscii), longestListsAndNames };

// What each save holds beside the parameters: its paired serial (the longest, or an ordinary one)
// and the texts it puts in.
struct Case
{
    const char* name;
    bool longestSerial;
    std::vector<Fill> fills;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all {
        { "device-texts-above-ascii", false, { deviceTexts (bytesAboveAscii) } },
        { "device-texts-control-characters", false, { deviceTexts (controlCharacters) } },
        { "device-texts-named-escapes", false, { deviceTexts (namedEscapes) } },
        { "device-texts-mixed", false, { deviceTexts (mixedBytes) } },
        { "longest-serial", true, {} },
        { "longest-lists-and-preset-name", false, { longestListsAndNames } },
        { "all-at-once", true, allTheLongestTexts },
        { "all-at-once-mixed", true, { deviceTexts (mixedBytes), longestListsAndNames } },
        { "all-at-once-after-the-costliest-preset",
          true,
          { costliestLoadedPreset, deviceTexts (bytesAboveAscii), longestListsAndNames } },
    };
    return all;
}
} // namespace

LargestSave largestSave (const std::string& name)
{
    const auto found =
        std::find_if (cases().begin(), cases().end(), [&name] (const Case& c) { return name == c.name; });

    if (found == cases().end())
        return { name, {}, "no such save", {} };

    const auto serial = found->longestSerial ? longestSerial() : ordinarySerial;

    if (! VOK::DeviceAnswers::isUsableSerial (serial))
        return { name, serial, "the link does not take the page's serial", {} };

    auto prepared = prepare (serial, found->fills);
    LargestSave save { name, serial, prepared.problem, {} };

    if (save.problem.isEmpty())
        prepared.processor->getStateInformation (save.block);

    return save;
}

std::unique_ptr<VOK::PluginProcessor> processorWithAllTheLongestTexts()
{
    auto prepared = prepare (longestSerial(), allTheLongestTexts);
    return prepared.problem.isEmpty() ? std::move (prepared.processor) : nullptr;
}
} // namespace qvktest
