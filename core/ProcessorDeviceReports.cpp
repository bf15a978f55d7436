// Device reports: the knobs and comp texts the device streams, applied to the parameters and the tree.
#include "PluginProcessor.h"

#include "vok_device_answers.h"
#include "vok_ids.h"

#include <cmath>
#include <optional>

namespace VOK
{
namespace
{
// A value the device reports, if it is a finite number.
std::optional<float> finiteNumber (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return std::nullopt;

    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? std::optional<float> (static_cast<float> (number)) : std::nullopt;
}
} // namespace

void PluginProcessor::updateAPVTSFromJSON (const juce::String& jsonText, const juce::String& fromAddress)
{
    if (jsonText.isEmpty() || fromAddress != apvts.state[IDs::DEVICE_IP].toString())
        return;

    // Texts nested far deeper than the device's own, or with numbers far longer, would exhaust the
    // reader's stack or overflow its integers: refused before parsing.
    if (! DeviceAnswers::jsonReaderCanTake (jsonText))
        return;

    juce::var parsed;

    if (juce::JSON::parse (jsonText, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return;

    auto* object = parsed.getDynamicObject();
    static const juce::Identifier knobsKey { "knobs" }, compKey { "comp" };

    if (object->hasProperty (knobsKey) && ! object->hasMethod (knobsKey))
    {
        const auto& knobs = object->getProperty (knobsKey);

        if (knobs.isArray() && knobs.size() > 0)
        {
            const auto report = takeDeviceKnobs (knobs);

            // An incomplete report changes neither the handshake nor the comp value.
            if (report == KnobReport::stoppedEarly)
                return;

            // The handshake ends only once the device has given the parameters values to start from.
            if (report == KnobReport::applied)
                pluginInitValue = false;
        }
    }

    if (object->hasProperty (compKey) && ! object->hasMethod (compKey))
    {
        const auto& comp = object->getProperty (compKey);

        if (comp.isInt())
            apvts.state.setProperty (IDs::COMP, static_cast<int> (comp), nullptr);
    }
}

PluginProcessor::KnobReport PluginProcessor::takeDeviceKnobs (const juce::var& knobs)
{
    constexpr int overrideElement = 4;
    constexpr int lastParameterEntry = 6; // Bypass and the six knobs; Brightness and beyond set nothing
    bool anyUsableEntry = false;

    for (int index = 0; index < knobs.size(); ++index)
    {
        const auto& entry = knobs[index];

        // The entries before one that is not an array stay applied; nothing after it is read.
        if (! entry.isArray())
            return KnobReport::stoppedEarly;

        // An entry too short to carry its override flag is not the device's format: skip it.
        if (entry.size() <= overrideElement)
            continue;

        const auto value = finiteNumber (entry[0]);
        const bool overridden = static_cast<bool> (entry[overrideElement]);
        const auto id = juce::String (index);
        auto paramChild = apvts.state.getChildWithProperty (IDs::PARAM_ID, id);

        if (! paramChild.isValid())
            continue;

        anyUsableEntry = anyUsableEntry || (value && index <= lastParameterEntry);

        if (value && (overridden || static_cast<bool> (pluginInitValue.getValue())) && index <= lastParameterEntry)
        {
            if (auto* parameter = apvts.getParameter (id))
            {
                // Bypass takes the value itself as its normalised value, clamped to off or on.
                const auto normalised = index == 0 ? (*value >= 0.5f ? 1.0f : 0.0f) : parameter->convertTo0to1 (*value);
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (normalised);
                parameter->endChangeGesture();
            }
        }

        auto overrideChild = paramChild.getChildWithName (IDs::MANUAL_OVERRIDE);

        if (overrideChild.isValid())
        {
            overrideChild.setProperty (IDs::MANUAL_OVERRIDE, overridden, nullptr);
        }
        else
        {
            juce::ValueTree child (IDs::MANUAL_OVERRIDE);
            child.setProperty (IDs::MANUAL_OVERRIDE, overridden, nullptr);
            paramChild.appendChild (child, nullptr);
        }
    }

    return anyUsableEntry ? KnobReport::applied : KnobReport::nothingUsable;
}
} // namespace VOK
