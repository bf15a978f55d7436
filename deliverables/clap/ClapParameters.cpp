// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClapParameters.h"

#include <algorithm>
#include <cmath>

namespace qvkclap
{
using namespace clapabi;

namespace
{
// Whether a text can be a number: hosts pass what a user typed, and a parameter's own reading of
// text turns anything unreadable into its minimum.
bool startsWithNumber (const juce::String& text)
{
    // Leading spaces are dropped before at most one sign and then one point: " -.5" becomes "5"
    // and passes, while "-" becomes empty and "+-3" stops at '-', so both fail.
    auto rest = text.trimStart();

    if (rest.startsWithChar ('+') || rest.startsWithChar ('-'))
        rest = rest.substring (1);

    if (rest.startsWithChar ('.'))
        rest = rest.substring (1);

    // Only the first remaining character is checked, so "3 dB" passes and the parameter's own
    // parsing reads the rest.
    return rest.isNotEmpty() && juce::CharacterFunctions::isDigit (rest[0]);
}
} // namespace

std::unique_ptr<ParameterTable> ParameterTable::of (juce::AudioProcessor& processor)
{
    // The constructor is private, which rules out make_unique here.
    std::unique_ptr<ParameterTable> table (new ParameterTable());

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        // A single parameter without a range rejects the whole table; the partly built table is
        // freed on return.
        if (ranged == nullptr)
            return nullptr;

        const auto id = stableIdFor (ranged->getParameterID());
        // The index is taken before the push, so it is the position this entry will have in
        // entries.
        table->indexById.emplace_back (id, static_cast<int> (table->entries.size()));
        table->entries.push_back ({ *ranged, id });
    }

    // Pairs are sorted by id and then by index, which lets indexOf binary-search and puts equal
    // ids next to each other.
    std::sort (table->indexById.begin(), table->indexById.end());

    const auto sameId = [] (const auto& a, const auto& b) { return a.first == b.first; };
    if (std::adjacent_find (table->indexById.begin(), table->indexById.end(), sameId) != table->indexById.end())
        return nullptr; // two IDs hash alike: a host could not tell those parameters apart

    return table;
}

clap_id ParameterTable::stableIdFor (const juce::String& parameterID)
{
    // Each UTF-8 byte is xored in and then multiplied, wrapping modulo 2^32 in the unsigned type.
    // Moving a reserved hash down by one can make it equal another ID's hash, and of() rejects
    // such a pair.
    uint32_t hash = 2166136261u;

    for (auto* byte = parameterID.toRawUTF8(); *byte != '\0'; ++byte)
    {
        hash ^= static_cast<uint8_t> (*byte);
        hash *= 16777619u;
    }

    // The one value the format reserves.
    return hash == CLAP_INVALID_ID ? hash - 1 : hash;
}

int ParameterTable::indexOf (clap_id id) const noexcept
{
    // Indices are never negative, so (id, 0) sorts no later than any pair with this id and
    // lower_bound lands on it if it exists.
    const auto found = std::lower_bound (indexById.begin(), indexById.end(), std::make_pair (id, 0));
    return (found != indexById.end() && found->first == id) ? found->second : -1;
}

void ParameterTable::describe (int index, clap_param_info& info) const
{
    const auto& entry = entries[static_cast<size_t> (index)];
    const auto& range = entry.parameter.getNormalisableRange();

    // Cleared first so every field not set below, and the rest of the name buffer, is zero.
    info = {};
    info.id = entry.id;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE | (isStepped (index) ? CLAP_PARAM_IS_STEPPED : 0u);
    // One character is left for the terminator, and copyToUTF8 bounds the bytes by the same size.
    entry.parameter.getName (static_cast<int> (CLAP_NAME_SIZE) - 1).copyToUTF8 (info.name, CLAP_NAME_SIZE);
    info.min_value = range.start;
    info.max_value = range.end;
    info.default_value = toPlain (index, entry.parameter.getDefaultValue());
}

double ParameterTable::plainValue (int index) const
{
    return toPlain (index, entries[static_cast<size_t> (index)].parameter.getValue());
}

double ParameterTable::toPlain (int index, float normalised) const
{
    return entries[static_cast<size_t> (index)].parameter.convertFrom0to1 (normalised);
}

void ParameterTable::setFromHost (int index, double plain)
{
    // jlimit passes NaN through because every comparison with it is false, so NaN is caught here.
    if (std::isnan (plain))
        return;

    auto value = clampedToRange (index, plain);

    // Truncation comes after the clamp and rounds toward zero: in a range of -3 to 3, 2.7 becomes
    // 2 and -1.7 becomes -1.
    if (isStepped (index))
        value = std::trunc (value);

    auto& parameter = entries[static_cast<size_t> (index)].parameter;
    const auto normalised = toNormalised (index, value);

    // An unchanged value would still go out to the device and to the processor's listeners.
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost (normalised);
}

bool ParameterTable::valueToText (int index, double plain, char* buffer, uint32_t capacity) const
{
    if (buffer == nullptr || capacity == 0 || std::isnan (plain))
        return false;

    const auto& parameter = entries[static_cast<size_t> (index)].parameter;
    // The value is clamped as setFromHost would clamp it, so out-of-range values show the text of
    // the nearest end.
    parameter.getText (toNormalised (index, clampedToRange (index, plain)), 0).copyToUTF8 (buffer, capacity);
    return true;
}

std::optional<double> ParameterTable::textToValue (int index, const char* text) const
{
    if (text == nullptr)
        return std::nullopt;

    const auto input = juce::String::fromUTF8 (text);

    // Stepped parameters skip the number check because their text may be a name rather than a
    // number; blank text is always refused.
    if (input.trim().isEmpty() || (! isStepped (index) && ! startsWithNumber (input)))
        return std::nullopt;

    return toPlain (index, entries[static_cast<size_t> (index)].parameter.getValueForText (input));
}

bool ParameterTable::isStepped (int index) const
{
    return entries[static_cast<size_t> (index)].parameter.isDiscrete();
}

double ParameterTable::clampedToRange (int index, double plain) const
{
    const auto& range = entries[static_cast<size_t> (index)].parameter.getNormalisableRange();
    return juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), plain);
}

float ParameterTable::toNormalised (int index, double plain) const
{
    // Narrowing to float can lose precision in the plain value before normalising.
    return entries[static_cast<size_t> (index)].parameter.convertTo0to1 (static_cast<float> (plain));
}
} // namespace qvkclap
