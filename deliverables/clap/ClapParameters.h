// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qvkclap
{
// The processor's parameters as CLAP presents them: in the processor's order, with ids that stay
// the same across versions, and values in each parameter's own (plain) range.
class ParameterTable
{
public:
    // nullptr when a parameter is not a RangedAudioParameter, whose range CLAP needs (every
    // parameter of a value tree state is one).
    static std::unique_ptr<ParameterTable> of (juce::AudioProcessor& processor);

    // A fixed 32-bit FNV-1a hash of the parameter's ID, so that saved automation finds its
    // parameter again whatever the order or number of parameters in later versions.
    static clapabi::clap_id stableIdFor (const juce::String& parameterID);

    uint32_t count() const noexcept { return static_cast<uint32_t> (entries.size()); }

    // The index of the parameter with this id, or -1. Allocates nothing (audio thread).
    int indexOf (clapabi::clap_id id) const noexcept;

    clapabi::clap_id idAt (int index) const noexcept { return entries[static_cast<size_t> (index)].id; }

    void describe (int index, clapabi::clap_param_info& info) const;

    double plainValue (int index) const;
    double toPlain (int index, float normalised) const;

    // Applies a value the host sent: NaN changes nothing, values outside the range are clamped and
    // stepped parameters take the whole part, as the format has it. Audio or main thread.
    void setFromHost (int index, double plain);

    bool valueToText (int index, double plain, char* buffer, uint32_t capacity) const;
    std::optional<double> textToValue (int index, const char* text) const;

private:
    ParameterTable() = default;

    struct Entry
    {
        juce::RangedAudioParameter& parameter;
        clapabi::clap_id id;
    };

    bool isStepped (int index) const;
    double clampedToRange (int index, double plain) const;
    float toNormalised (int index, double plain) const;

    std::vector<Entry> entries;
    std::vector<std::pair<clapabi::clap_id, int>> indexById; // sorted by id
};
} // namespace qvkclap
