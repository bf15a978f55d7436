// SPDX-License-Identifier: GPL-3.0-or-later
//
// A host's audio thread for one CLAP instance, as strict as the real-time rules ask of a host:
// the events it sends live in fixed storage and what the plug-in sends back is only counted, so
// that the host itself neither allocates nor locks while the plug-in processes.
#pragma once

#include "ClapTestHost.h"

#include <array>
#include <string>
#include <vector>

namespace qvkhost
{
// What a host needs to send a parameter a value it takes.
struct ParameterRange
{
    clapabi::clap_id id;
    std::string name;
    double min;
    double max;
    bool stepped;
};

class ClapAudioThread
{
public:
    // Reads the parameters of the instance, which init() accepted.
    explicit ClapAudioThread (ClapInstance& instanceToDrive);

    ClapAudioThread (const ClapAudioThread&) = delete;
    ClapAudioThread& operator= (const ClapAudioThread&) = delete;

    const std::vector<ParameterRange>& parameters() const { return ranges; }

    // Throws std::invalid_argument for a name the plug-in does not list.
    const ParameterRange& parameterNamed (const std::string& name) const;

    // A value event for the next block; the events of a block are spread across it in order.
    // Throws std::length_error beyond what one block holds.
    void queue (clapabi::clap_id id, double value);

    // Processes one stereo block with the queued events, which it then forgets. Allocates nothing.
    clapabi::clap_process_status process (float** inputs, float** outputs, uint32_t frames);

    int eventsSentBack() const { return sentBack; }

private:
    ClapInstance& instance;
    std::vector<ParameterRange> ranges;
    std::array<clapabi::clap_event_param_value, 32> events {};
    size_t queued = 0;
    clapabi::clap_input_events in {};
    clapabi::clap_output_events out {};
    int64_t steadyTime = 0;
    int sentBack = 0;
};
} // namespace qvkhost
