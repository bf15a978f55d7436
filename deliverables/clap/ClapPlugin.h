// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ClapAbi.h"
#include "ClapEditor.h"
#include "ClapMessageLoop.h"
#include "ClapParameters.h"
#include "ParameterChangeQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace qvkclap
{
// One plug-in instance: the processor from createPluginFilter() behind the CLAP plug-in
// structure, its extensions, and the way back for the changes the processor makes itself.
//
// Threads as the format has them: life cycle, parameter queries, state and editor on the host's
// main thread; process(), start/stop_processing and reset() on the audio thread; params.flush()
// on the audio thread while active, else on the main thread.
class ClapPlugin : private juce::AudioProcessorListener
{
public:
    ClapPlugin (const clapabi::clap_host& host, const clapabi::clap_plugin_descriptor& descriptor);
    ~ClapPlugin() override;

    ClapPlugin (const ClapPlugin&) = delete;
    ClapPlugin& operator= (const ClapPlugin&) = delete;

    const clapabi::clap_plugin* clapPlugin() const noexcept { return &plugin; }

private:
    static ClapPlugin& from (const clapabi::clap_plugin* plugin);

    // Life cycle and audio
    bool init();
    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clapabi::clap_process_status process (const clapabi::clap_process& process);
    const void* extension (const char* id) const;

    void processAudio (const clapabi::clap_process& process);
    bool describePort (bool isInput, clapabi::clap_audio_port_info& info) const;

    // Parameters
    void applyHostEvents (const clapabi::clap_input_events* events);
    void deliverProcessorChanges (const clapabi::clap_output_events* events);
    bool pushToHost (const clapabi::clap_output_events& events, const ParameterChange& change) const;
    void flush (const clapabi::clap_input_events* in, const clapabi::clap_output_events* out);
    int parameterIndex (clapabi::clap_id id) const noexcept;

    // What the processor reports of its parameters.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void report (const ParameterChange& change);

    // State
    bool save (const clapabi::clap_ostream& stream);
    bool load (const clapabi::clap_istream& stream);
    void askHostToRescanValues();
    void onMainThread();

    // Editor
    bool createEditor();
    void destroyEditor();
    bool setEditorScale (double scale);
    std::optional<PixelSize> editorSize() const;
    bool editorCanResize() const;
    std::optional<clapabi::clap_gui_resize_hints> editorResizeHints() const;
    std::optional<PixelSize> allowedEditorSize (PixelSize proposal) const;
    bool resizeEditor (PixelSize size);
    bool embedEditor (const clapabi::clap_window& window);
    bool showEditor (bool shown);
    void requestHostResize (PixelSize size) const;

    static const clapabi::clap_plugin_audio_ports audioPortsExtension;
    static const clapabi::clap_plugin_params paramsExtension;
    static const clapabi::clap_plugin_state stateExtension;
    static const clapabi::clap_plugin_gui guiExtension;
    static const clapabi::clap_plugin_timer_support timerExtension;
    static const clapabi::clap_plugin_posix_fd_support posixFdExtension;
    static const clapabi::clap_plugin_latency latencyExtension;

    const clapabi::clap_host& host;
    clapabi::clap_plugin plugin {};

    const clapabi::clap_host_params* hostParams = nullptr;
    const clapabi::clap_host_gui* hostGui = nullptr;

    // Declared in the order they are needed, so that they go in reverse: JUCE's loop goes last.
    std::unique_ptr<MessageLoopUser> messageLoop;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ParameterTable> parameters;
    std::unique_ptr<EmbeddedEditor> editor;
    double editorScale = 1.0;

    std::atomic<bool> active { false };
    juce::MidiBuffer noMidi;

    ParameterChangeQueue processorChanges;
    std::atomic<bool> flushRequested { false };

    // The host creates its instances on its main thread, the one thread that may call most of the
    // host's functions; a host that loads a state elsewhere gets its rescan there later.
    const std::thread::id hostMainThread = std::this_thread::get_id();
    std::atomic<bool> rescanPending { false };
};
} // namespace qvkclap
