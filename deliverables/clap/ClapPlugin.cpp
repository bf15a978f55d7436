// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClapPlugin.h"

#include "ClapHostExtension.h"
#include "LibraryExit.h"
#include "PluginProcessor.h"
#include "ScopedWindowManagerAtoms.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

namespace qvkclap
{
using namespace clapabi;

namespace
{
// The two marks below live in the threads' static storage ("initial-exec"), set aside when the host
// loads the plug-in: a loaded library's thread-local variables otherwise get heap memory on each
// thread's first use of them, which for a host's audio thread is its first process() call.

// The instance whose host changes parameters on this thread (its events, a state it loads). The
// processor reports those changes like its own, and they must not go back to the host.
[[gnu::tls_model ("initial-exec")]] thread_local const ClapPlugin* hostChangingParametersOf = nullptr;

// The instance whose process() or flush() runs on this thread: it hands the processor's changes
// to the host at its end, and must not ask for a flush from the audio thread.
[[gnu::tls_model ("initial-exec")]] thread_local const ClapPlugin* deliveringChangesOf = nullptr;

// Marks this thread for one instance while in scope.
class ThreadMark
{
public:
    ThreadMark (const ClapPlugin*& markIn, const ClapPlugin* instance)
        : mark (markIn), previous (std::exchange (markIn, instance))
    {
    }
    ~ThreadMark() { mark = previous; }

    ThreadMark (const ThreadMark&) = delete;
    ThreadMark& operator= (const ThreadMark&) = delete;

private:
    const ClapPlugin*& mark;
    const ClapPlugin* previous;
};

// The processor's buses: one stereo input and one stereo output, processed in place.
constexpr uint32_t channelsPerPort = 2;
constexpr clap_id inputPortId = 0;
constexpr clap_id outputPortId = 1;

bool isEmbeddedX11 (const char* api, bool isFloating)
{
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! isFloating;
}

// Far above any state of this processor, but a bound for a host stream that never ends.
constexpr size_t largestStateBytes = 64 * 1024 * 1024;

bool writeAll (const clap_ostream& stream, const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const char*> (data.getData());

    for (size_t done = 0; done < data.getSize();)
    {
        const auto remaining = data.getSize() - done;
        const auto written = stream.write (&stream, bytes + done, remaining);

        // A stream that takes nothing more would otherwise be asked for ever.
        if (written <= 0 || static_cast<uint64_t> (written) > remaining)
            return false;

        done += static_cast<size_t> (written);
    }

    return true;
}

// Whether the processor restores from the block or leaves it alone, as the host must be told:
// asked of the reader the processor's restore uses, so that the answer and the restore agree.
bool processorTakes (juce::AudioProcessor& processor, const juce::MemoryBlock& state)
{
    const auto* own = dynamic_cast<VOK::PluginProcessor*> (&processor);
    return own != nullptr
           && VOK::HostState::readStateBlock (state.getData(), static_cast<int> (state.getSize()),
                                              own->apvts.state.getType().toString())
                  .has_value();
}

std::optional<juce::MemoryBlock> readAll (const clap_istream& stream)
{
    juce::MemoryOutputStream data;
    char chunk[4096];

    for (;;)
    {
        const auto got = stream.read (&stream, chunk, sizeof (chunk));

        if (got == 0)
            return data.getMemoryBlock();

        if (got < 0 || static_cast<uint64_t> (got) > sizeof (chunk)
            || data.getDataSize() + static_cast<size_t> (got) > largestStateBytes)
            return std::nullopt;

        data.write (chunk, static_cast<size_t> (got));
    }
}
} // namespace

//==============================================================================
ClapPlugin::ClapPlugin (const clap_host& hostIn, const clap_plugin_descriptor& descriptor) : host (hostIn)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin* p) { return from (p).init(); };
    plugin.destroy = [] (const clap_plugin* p) {
        // A static object of the host destroying its instances at exit, after JUCE is gone.
        if (! qvkplugin::libraryStaticsGone())
            delete &from (p);
    };
    plugin.activate = [] (const clap_plugin* p, double sampleRate, uint32_t, uint32_t maxFrames) {
        return from (p).activate (sampleRate, maxFrames);
    };
    plugin.deactivate = [] (const clap_plugin* p) { from (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin* p) { return from (p).startProcessing(); };
    plugin.stop_processing = [] (const clap_plugin* p) { from (p).stopProcessing(); };
    plugin.reset = [] (const clap_plugin* p) { from (p).reset(); };
    plugin.process = [] (const clap_plugin* p, const clap_process* process) {
        return process != nullptr ? from (p).process (*process) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [] (const clap_plugin* p, const char* id) { return from (p).extension (id); };
    plugin.on_main_thread = [] (const clap_plugin* p) { from (p).onMainThread(); };
}

ClapPlugin::~ClapPlugin()
{
    if (processor != nullptr)
    {
        const juce::MessageManagerLock lock;
        deactivate();
        editor.reset();
        processor->removeListener (this);
        parameters.reset();
        processor.reset();
    }

    messageLoop.reset();
}

ClapPlugin& ClapPlugin::from (const clap_plugin* plugin)
{
    return *static_cast<ClapPlugin*> (plugin->plugin_data);
}

//==============================================================================
bool ClapPlugin::init()
{
    if (processor != nullptr)
        return true;

    hostParams = hostExtension<clap_host_params> (host, CLAP_EXT_PARAMS);
    hostGui = hostExtension<clap_host_gui> (host, CLAP_EXT_GUI);

    if (messageLoop == nullptr)
        messageLoop = std::make_unique<MessageLoopUser> (host);

    const juce::MessageManagerLock lock;
    processor.reset (createPluginFilter());

    if (processor != nullptr)
        parameters = ParameterTable::of (*processor);

    if (parameters == nullptr)
    {
        processor.reset();
        return false;
    }

    processor->addListener (this);
    return true;
}

bool ClapPlugin::activate (double sampleRate, uint32_t maxFrames)
{
    if (processor == nullptr || ! (sampleRate > 0.0) || maxFrames == 0 || maxFrames > INT_MAX)
        return false;

    // A second activation without a deactivation starts over with the new settings.
    deactivate();

    processor->setRateAndBufferSizeDetails (sampleRate, static_cast<int> (maxFrames));
    processor->prepareToPlay (sampleRate, static_cast<int> (maxFrames));
    active = true;
    return true;
}

void ClapPlugin::deactivate()
{
    if (active.exchange (false))
        processor->releaseResources();
}

bool ClapPlugin::startProcessing()
{
    return active;
}

void ClapPlugin::stopProcessing()
{
    // The processor keeps nothing between blocks that stopping would have to end.
}

void ClapPlugin::reset()
{
    if (active)
        processor->reset();
}

clap_process_status ClapPlugin::process (const clap_process& process)
{
    if (! active)
        return CLAP_PROCESS_ERROR;

    const ThreadMark delivering (deliveringChangesOf, this);
    applyHostEvents (process.in_events);
    processAudio (process);
    deliverProcessorChanges (process.out_events);
    return CLAP_PROCESS_CONTINUE;
}

void ClapPlugin::processAudio (const clap_process& process)
{
    if (process.audio_outputs_count == 0 || process.audio_outputs == nullptr)
        return;

    auto& output = process.audio_outputs[0];

    if (output.data32 == nullptr || output.channel_count < channelsPerPort)
        return;

    const auto* input = process.audio_inputs_count > 0 ? process.audio_inputs : nullptr;
    const auto frames = process.frames_count;

    for (uint32_t channel = 0; channel < channelsPerPort; ++channel)
    {
        auto* destination = output.data32[channel];
        const auto* source = (input != nullptr && input->data32 != nullptr && channel < input->channel_count)
                                 ? input->data32[channel]
                                 : nullptr;

        if (destination == nullptr)
            return;

        // The processor works in place on the output; hosts that pair the ports pass one buffer.
        if (source == nullptr)
            std::fill_n (destination, frames, 0.0f);
        else if (source != destination)
            std::memmove (destination, source, frames * sizeof (float));
    }

    // No channel is reported constant: the flags would have to be worked out per block.
    output.constant_mask = 0;

    juce::AudioBuffer<float> buffer (output.data32, static_cast<int> (channelsPerPort), static_cast<int> (frames));

    // Without the processor's callback lock: it keeps a block away from prepareToPlay and
    // releaseResources, which the format already does (the host never processes while it
    // activates or deactivates), and nothing here suspends the processor. Taking it would be a
    // lock on the audio thread in every block, for nothing.
    if (processor->isSuspended())
        buffer.clear();
    else
        processor->processBlock (buffer, noMidi);
}

const void* ClapPlugin::extension (const char* id) const
{
    static const std::pair<const char*, const void*> extensions[] = {
        { CLAP_EXT_AUDIO_PORTS, &audioPortsExtension },
        { CLAP_EXT_PARAMS, &paramsExtension },
        { CLAP_EXT_STATE, &stateExtension },
        { CLAP_EXT_GUI, &guiExtension },
        { CLAP_EXT_TIMER_SUPPORT, &timerExtension },
        { CLAP_EXT_POSIX_FD_SUPPORT, &posixFdExtension },
        { CLAP_EXT_LATENCY, &latencyExtension },
    };

    if (id != nullptr)
        for (const auto& [name, extension] : extensions)
            if (std::strcmp (id, name) == 0)
                return extension;

    return nullptr;
}

bool ClapPlugin::describePort (bool isInput, clap_audio_port_info& info) const
{
    if (processor == nullptr)
        return false;

    info = {};
    info.id = isInput ? inputPortId : outputPortId;
    processor->getBus (isInput, 0)->getName().copyToUTF8 (info.name, CLAP_NAME_SIZE);
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = channelsPerPort;
    info.port_type = CLAP_PORT_STEREO;
    info.in_place_pair = isInput ? outputPortId : inputPortId;
    return true;
}

//==============================================================================
int ClapPlugin::parameterIndex (clap_id id) const noexcept
{
    return parameters != nullptr ? parameters->indexOf (id) : -1;
}

void ClapPlugin::applyHostEvents (const clap_input_events* events)
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr || parameters == nullptr)
        return;

    const ThreadMark hostChanging (hostChangingParametersOf, this);
    const auto count = events->size (events);

    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = events->get (events, i);

        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE
            || header->size < sizeof (clap_event_param_value))
            continue;

        const auto& event = *reinterpret_cast<const clap_event_param_value*> (header);

        if (const auto index = parameters->indexOf (event.param_id); index >= 0)
            parameters->setFromHost (index, event.value);
    }
}

void ClapPlugin::deliverProcessorChanges (const clap_output_events* events)
{
    if (events == nullptr || events->try_push == nullptr || parameters == nullptr)
        return;

    flushRequested = false;
    processorChanges.drain ([this, events] (const ParameterChange& change) { return pushToHost (*events, change); });
}

bool ClapPlugin::pushToHost (const clap_output_events& events, const ParameterChange& change) const
{
    // Nothing the host knows of: dropped.
    if (change.index < 0 || change.index >= static_cast<int> (parameters->count()))
        return true;

    const auto id = parameters->idAt (change.index);

    if (change.kind == ParameterChange::Kind::value)
    {
        clap_event_param_value event {};
        event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_IS_LIVE };
        event.param_id = id;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = parameters->toPlain (change.index, change.normalised);
        return events.try_push (&events, &event.header);
    }

    const auto type = change.kind == ParameterChange::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                         : CLAP_EVENT_PARAM_GESTURE_END;
    clap_event_param_gesture event {};
    event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, type, CLAP_EVENT_IS_LIVE };
    event.param_id = id;
    return events.try_push (&events, &event.header);
}

void ClapPlugin::flush (const clap_input_events* in, const clap_output_events* out)
{
    const ThreadMark delivering (deliveringChangesOf, this);
    applyHostEvents (in);
    deliverProcessorChanges (out);
}

void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    report ({ ParameterChange::Kind::value, index, newValue });
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    report ({ ParameterChange::Kind::gestureBegin, index, 0.0f });
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    report ({ ParameterChange::Kind::gestureEnd, index, 0.0f });
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // The processor's latency, parameter list and names never change: nothing for the host to
    // scan again.
}

void ClapPlugin::report (const ParameterChange& change)
{
    if (hostChangingParametersOf == this)
        return;

    // A full queue means the host neither processes nor flushes; asking again would not help.
    if (! processorChanges.push (change) || deliveringChangesOf == this)
        return;

    if (hostParams != nullptr && hostParams->request_flush != nullptr && ! flushRequested.exchange (true))
        hostParams->request_flush (&host);
}

//==============================================================================
bool ClapPlugin::save (const clap_ostream& stream)
{
    if (processor == nullptr || stream.write == nullptr)
        return false;

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return state.getSize() > 0 && writeAll (stream, state);
}

bool ClapPlugin::load (const clap_istream& stream)
{
    if (processor == nullptr || stream.read == nullptr)
        return false;

    const auto state = readAll (stream);

    if (! state || ! processorTakes (*processor, *state))
        return false;

    {
        const ThreadMark hostChanging (hostChangingParametersOf, this);
        processor->setStateInformation (state->getData(), static_cast<int> (state->getSize()));
    }

    askHostToRescanValues();
    return true;
}

void ClapPlugin::askHostToRescanValues()
{
    if (hostParams == nullptr || hostParams->rescan == nullptr)
        return;

    if (std::this_thread::get_id() == hostMainThread)
    {
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);
        return;
    }

    // The format has hosts load on their main thread, and hosts take a rescan there only; a host
    // that loads elsewhere hears of the new values from its main thread's callback instead.
    rescanPending = true;

    if (host.request_callback != nullptr)
        host.request_callback (&host);
}

void ClapPlugin::onMainThread()
{
    if (rescanPending.exchange (false))
        askHostToRescanValues();
}

//==============================================================================
bool ClapPlugin::createEditor()
{
    if (processor == nullptr)
        return false;

    if (editor != nullptr)
        return true;

    const juce::MessageManagerLock lock;
    // The first editor connects JUCE to the X display.
    const ScopedWindowManagerAtoms atomsUntilJuceIsConnected;
    std::unique_ptr<juce::AudioProcessorEditor> created (processor->createEditorIfNeeded());

    if (created == nullptr)
        return false;

    editor = std::make_unique<EmbeddedEditor> (std::move (created), editorScale,
                                               [this] (PixelSize size) { requestHostResize (size); });
    return true;
}

void ClapPlugin::requestHostResize (PixelSize size) const
{
    if (hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (&host, size.width, size.height);
}

void ClapPlugin::destroyEditor()
{
    // Once JUCE is gone at the process's exit, the editor's window ends with the process.
    if (editor == nullptr || qvkplugin::libraryStaticsGone())
        return;

    const juce::MessageManagerLock lock;
    editor.reset();
}

bool ClapPlugin::setEditorScale (double scale)
{
    if (! (scale > 0.0) || ! std::isfinite (scale))
        return false;

    // Kept for an editor created later.
    editorScale = scale;

    if (editor != nullptr)
    {
        const juce::MessageManagerLock lock;
        editor->setScale (scale);
    }

    return true;
}

std::optional<PixelSize> ClapPlugin::editorSize() const
{
    if (editor == nullptr)
        return std::nullopt;

    const juce::MessageManagerLock lock;
    return editor->size();
}

bool ClapPlugin::editorCanResize() const
{
    return editor != nullptr && editor->canResize();
}

std::optional<clap_gui_resize_hints> ClapPlugin::editorResizeHints() const
{
    if (editor == nullptr)
        return std::nullopt;

    return editor->resizeHints();
}

std::optional<PixelSize> ClapPlugin::allowedEditorSize (PixelSize proposal) const
{
    if (! editorCanResize())
        return std::nullopt;

    const juce::MessageManagerLock lock;
    return editor->adjusted (proposal);
}

bool ClapPlugin::resizeEditor (PixelSize size)
{
    if (editor == nullptr)
        return false;

    const juce::MessageManagerLock lock;
    return editor->resizeTo (size);
}

bool ClapPlugin::embedEditor (const clap_window& window)
{
    if (editor == nullptr || ! isEmbeddedX11 (window.api, false))
        return false;

    const juce::MessageManagerLock lock;
    editor->embedInto (window.x11);
    return true;
}

bool ClapPlugin::showEditor (bool shown)
{
    if (editor == nullptr)
        return false;

    const juce::MessageManagerLock lock;
    editor->setShown (shown);
    return true;
}

//==============================================================================
const clap_plugin_audio_ports ClapPlugin::audioPortsExtension {
    [] (const clap_plugin*, bool) -> uint32_t { return 1; },
    [] (const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info) {
        return index == 0 && info != nullptr && from (p).describePort (isInput, *info);
    },
};

const clap_plugin_params ClapPlugin::paramsExtension {
    [] (const clap_plugin* p) -> uint32_t {
        const auto& self = from (p);
        return self.parameters != nullptr ? self.parameters->count() : 0;
    },
    [] (const clap_plugin* p, uint32_t index, clap_param_info* info) {
        const auto& self = from (p);

        if (self.parameters == nullptr || info == nullptr || index >= self.parameters->count())
            return false;

        self.parameters->describe (static_cast<int> (index), *info);
        return true;
    },
    [] (const clap_plugin* p, clap_id id, double* value) {
        const auto& self = from (p);
        const auto index = self.parameterIndex (id);

        if (index < 0 || value == nullptr)
            return false;

        *value = self.parameters->plainValue (index);
        return true;
    },
    [] (const clap_plugin* p, clap_id id, double value, char* text, uint32_t capacity) {
        const auto& self = from (p);
        const auto index = self.parameterIndex (id);
        return index >= 0 && self.parameters->valueToText (index, value, text, capacity);
    },
    [] (const clap_plugin* p, clap_id id, const char* text, double* value) {
        const auto& self = from (p);
        const auto index = self.parameterIndex (id);
        const auto parsed = index >= 0 && value != nullptr ? self.parameters->textToValue (index, text) : std::nullopt;

        if (parsed)
            *value = *parsed;

        return parsed.has_value();
    },
    [] (const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) { from (p).flush (in, out); },
};

const clap_plugin_state ClapPlugin::stateExtension {
    [] (const clap_plugin* p, const clap_ostream* stream) { return stream != nullptr && from (p).save (*stream); },
    [] (const clap_plugin* p, const clap_istream* stream) { return stream != nullptr && from (p).load (*stream); },
};

const clap_plugin_gui ClapPlugin::guiExtension {
    [] (const clap_plugin*, const char* api, bool isFloating) { return isEmbeddedX11 (api, isFloating); },
    [] (const clap_plugin*, const char** api, bool* isFloating) {
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin* p, const char* api, bool isFloating) {
        return isEmbeddedX11 (api, isFloating) && from (p).createEditor();
    },
    [] (const clap_plugin* p) { from (p).destroyEditor(); },
    [] (const clap_plugin* p, double scale) { return from (p).setEditorScale (scale); },
    [] (const clap_plugin* p, uint32_t* width, uint32_t* height) {
        const auto size = width != nullptr && height != nullptr ? from (p).editorSize() : std::nullopt;

        if (size)
            std::tie (*width, *height) = std::tie (size->width, size->height);

        return size.has_value();
    },
    [] (const clap_plugin* p) { return from (p).editorCanResize(); },
    [] (const clap_plugin* p, clap_gui_resize_hints* hints) {
        const auto editorHints = hints != nullptr ? from (p).editorResizeHints() : std::nullopt;

        if (editorHints)
            *hints = *editorHints;

        return editorHints.has_value();
    },
    [] (const clap_plugin* p, uint32_t* width, uint32_t* height) {
        const auto size =
            width != nullptr && height != nullptr ? from (p).allowedEditorSize ({ *width, *height }) : std::nullopt;

        if (size)
            std::tie (*width, *height) = std::tie (size->width, size->height);

        return size.has_value();
    },
    [] (const clap_plugin* p, uint32_t width, uint32_t height) {
        return from (p).resizeEditor ({ width, height });
    },
    [] (const clap_plugin* p, const clap_window* window) {
        return window != nullptr && from (p).embedEditor (*window);
    },
    // Floating windows only.
    [] (const clap_plugin*, const clap_window*) { return false; },
    [] (const clap_plugin*, const char*) {},
    [] (const clap_plugin* p) { return from (p).showEditor (true); },
    [] (const clap_plugin* p) { return from (p).showEditor (false); },
};

const clap_plugin_timer_support ClapPlugin::timerExtension {
    [] (const clap_plugin*, clap_id) { MessageLoopUser::onTimer(); },
};

const clap_plugin_posix_fd_support ClapPlugin::posixFdExtension {
    [] (const clap_plugin*, int fd, uint32_t) { MessageLoopUser::onFd (fd); },
};

const clap_plugin_latency ClapPlugin::latencyExtension {
    [] (const clap_plugin*) -> uint32_t { return 0; },
};
} // namespace qvkclap
