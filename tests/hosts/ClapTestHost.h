// SPDX-License-Identifier: GPL-3.0-or-later
//
// A small CLAP host for tests, written without JUCE on the project's own ABI declarations, so that
// the plug-in is seen exactly as a foreign host sees it: the library is opened with dlopen, its one
// plug-in comes from clap_entry's factory, and the calling thread is the host's main thread and,
// where a test says so, its audio thread too.
#pragma once

#include "deliverables/clap/ClapAbi.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvkhost
{
// An opened plug-in library, its entry initialised. It must outlive every instance created from it.
class ClapLibrary
{
public:
    // Throws std::runtime_error when the file does not load, exports no clap_entry, or its init fails.
    explicit ClapLibrary (const std::string& path);
    ~ClapLibrary();

    ClapLibrary (const ClapLibrary&) = delete;
    ClapLibrary& operator= (const ClapLibrary&) = delete;

    const clapabi::clap_plugin_entry& entry() const noexcept { return *entryPoint; }

    // Throws std::runtime_error when the entry offers no plug-in factory.
    const clapabi::clap_plugin_factory& factory() const;

private:
    void* handle = nullptr;
    const clapabi::clap_plugin_entry* entryPoint = nullptr;
};

// Which of the optional host extensions the host offers. Parameters and the editor's requests are
// always offered.
struct HostFeatures
{
    bool timerSupport = true;
    bool posixFdSupport = true;
};

// A parameter event the plug-in sent to the host.
struct HostEvent
{
    uint16_t type;
    clapabi::clap_id paramId;
    double value; // of a value event; 0 for gestures
    uint32_t flags;
};

// A value for the host to send: parameter id and plain value.
struct ParamValue
{
    clapabi::clap_id paramId;
    double value;
};

// A stream that moves at most a given number of bytes per call, as pipes and files do.
constexpr size_t wholeStream = std::numeric_limits<size_t>::max();

// One plug-in instance and the host side it talks to. Creation goes through the factory; every
// other call goes to the plug-in from the calling thread. The plug-in may call the host back from
// its own threads, so the host side records thread-safely.
class ClapInstance
{
public:
    // Throws std::runtime_error when the factory creates nothing.
    ClapInstance (const ClapLibrary& library, HostFeatures features = {},
                  const std::string& pluginId = "com.velmora.quovanterklinsar");

    // Destroys the plug-in if the test did not.
    ~ClapInstance();

    ClapInstance (const ClapInstance&) = delete;
    ClapInstance& operator= (const ClapInstance&) = delete;

    const clapabi::clap_plugin& plugin() const { return *pluginPointer; }

    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void destroy();
    bool isDestroyed() const noexcept { return pluginPointer == nullptr; }

    // Processes one block: the plug-in's one stereo input and output port, given host events, and
    // what the plug-in sends back collected (see takeEvents).
    clapabi::clap_process_status process (float** inputs, float** outputs, uint32_t frames,
                                          const std::vector<ParamValue>& events = {});

    // params.flush with the given events; what the plug-in sends back is collected.
    void flush (const std::vector<ParamValue>& events = {});

    // Everything the plug-in sent through process() and flush() so far, oldest first; emptied.
    std::vector<HostEvent> takeEvents();

    // The plug-in's extension, or nullptr.
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (pluginPointer->get_extension (pluginPointer, id));
    }

    // Throw std::runtime_error when the plug-in lacks the extension.
    const clapabi::clap_plugin_params& params() const;
    const clapabi::clap_plugin_state& state() const;
    const clapabi::clap_plugin_gui& gui() const;

    std::optional<double> value (clapabi::clap_id paramId) const;

    // The saved state, written in pieces of at most bytesPerWrite; nullopt when save() fails.
    std::optional<std::vector<uint8_t>> save (size_t bytesPerWrite = wholeStream);
    // Loads the bytes, read in pieces of at most bytesPerRead; an error at the end instead of the
    // end of the stream when failAtEnd.
    bool load (const std::vector<uint8_t>& data, size_t bytesPerRead = wholeStream, bool failAtEnd = false);

    // The host's side of the message loop.
    std::map<clapabi::clap_id, uint32_t> timers() const; // id -> period in ms
    std::vector<int> watchedFds() const;
    void runTimers();
    // Waits up to timeoutMs for a watched descriptor to be readable and reports those that are.
    void runReadyFds (int timeoutMs);

    // Calls on_main_thread when the plug-in asked for it (request_callback) since the last time.
    void runCallbacks();
    // Runs the host's main loop (ready descriptors, timers) until done() holds or the deadline passes.
    bool runMainLoopUntil (const std::function<bool()>& done, std::chrono::milliseconds deadline);

    // What the plug-in asked of the host.
    int flushRequests() const noexcept;
    int valueRescans() const noexcept;
    // Calls the format allows on the host's main thread only (the thread that created the
    // instance) that came from another thread.
    int mainThreadCallsElsewhere() const noexcept;

    struct HostSide;

private:
    std::unique_ptr<HostSide> host;
    const clapabi::clap_plugin* pluginPointer = nullptr;
};
} // namespace qvkhost
