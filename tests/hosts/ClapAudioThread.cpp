// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClapAudioThread.h"

#include <stdexcept>

namespace qvkhost
{
using namespace clapabi;

// The event lists carry this pointer as their context, so the object must not move while the
// plug-in uses them. The parameter ranges are read once, here.
ClapAudioThread::ClapAudioThread (ClapInstance& instanceToDrive) : instance (instanceToDrive)
{
    in.ctx = this;
    in.size = [] (const clap_input_events* list) {
        return static_cast<uint32_t> (static_cast<ClapAudioThread*> (list->ctx)->queued);
    };
    in.get = [] (const clap_input_events* list, uint32_t index) -> const clap_event_header* {
        const auto& self = *static_cast<ClapAudioThread*> (list->ctx);
        // An index at or past the queued count gives nullptr.
        return index < self.queued ? &self.events[index].header : nullptr;
    };

    out.ctx = this;
    out.try_push = [] (const clap_output_events* list, const clap_event_header*) {
        // Output events are accepted and counted, never stored.
        ++static_cast<ClapAudioThread*> (list->ctx)->sentBack;
        return true;
    };

    const auto& params = instance.params();

    for (uint32_t index = 0; index < params.count (&instance.plugin()); ++index)
    {
        clap_param_info info {};
        params.get_info (&instance.plugin(), index, &info);
        ranges.push_back (
            { info.id, info.name, info.min_value, info.max_value, (info.flags & CLAP_PARAM_IS_STEPPED) != 0 });
    }
}

const ParameterRange& ClapAudioThread::parameterNamed (const std::string& name) const
{
    for (const auto& range : ranges)
        if (range.name == name)
            return range;

    // An unknown name throws, carrying that name.
    throw std::invalid_argument (name);
}

void ClapAudioThread::queue (clap_id id, double value)
{
    // The events array has a fixed size; queuing past it throws instead of overwriting.
    if (queued == events.size())
        throw std::length_error ("more events than one block holds");

    auto& event = events[queued++];
    event = {};
    event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    // -1 is CLAP's wildcard, so the value applies to every note, port, channel and key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
}

clap_process_status ClapAudioThread::process (float** inputs, float** outputs, uint32_t frames)
{
    for (size_t index = 0; index < queued; ++index)
        events[index].header.time = static_cast<uint32_t> (index * frames / queued);

    clap_audio_buffer input { inputs, nullptr, 2, 0, 0 };
    clap_audio_buffer output { outputs, nullptr, 2, 0, 0 };
    // One input and one output port, each with two channels.
    const clap_process block { steadyTime, frames, nullptr, &input, &output, 1, 1, &in, &out };
    steadyTime += frames;

    const auto status = instance.plugin().process (&instance.plugin(), &block);
    // Queued events are delivered in this block only.
    queued = 0;
    return status;
}
} // namespace qvkhost
