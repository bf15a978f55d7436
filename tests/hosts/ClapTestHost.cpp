// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClapTestHost.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace qvkhost
{
using namespace clapabi;

//==============================================================================
ClapLibrary::ClapLibrary (const std::string& path)
{
    // Binding every symbol now makes an unresolved dependency fail here, not in the middle of a test.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    // dlerror is read straight after the failed dlopen, so the message carries the loader's own
    // reason for this path.
    if (handle == nullptr)
        throw std::runtime_error ("cannot load " + path + ": " + dlerror());

    entryPoint = static_cast<const clap_plugin_entry*> (dlsym (handle, "clap_entry"));

    // The checks short-circuit in order: a missing entry is never dereferenced, and init runs only
    // for a compatible version. A constructor that throws runs no destructor, so the handle is
    // closed here, and deinit is never called for an entry whose init did not succeed.
    if (entryPoint == nullptr || ! isCompatible (entryPoint->clap_version) || ! entryPoint->init (path.c_str()))
    {
        dlclose (handle);
        throw std::runtime_error (path + " has no clap_entry of version 1 that initialises");
    }
}

// deinit comes before dlclose, because once the library is closed the entry's code may no longer
// be mapped.
ClapLibrary::~ClapLibrary()
{
    entryPoint->deinit();
    dlclose (handle);
}

const clap_plugin_factory& ClapLibrary::factory() const
{
    // get_factory can return null for an id the plug-in does not offer; that case becomes an
    // exception rather than a null reference.
    if (const auto* factory =
            static_cast<const clap_plugin_factory*> (entryPoint->get_factory (CLAP_PLUGIN_FACTORY_ID)))
        return *factory;

    throw std::runtime_error ("the entry offers no plug-in factory");
}

//==============================================================================
// What the host tells the plug-in about itself, and what the plug-in asked of it.
struct ClapInstance::HostSide
{
    // Every callback in the clap_host struct finds this object again through host_data.
    // ClapInstance holds it behind a unique_ptr, so its address stays fixed for as long as the
    // plug-in keeps the host pointer.
    explicit HostSide (HostFeatures featuresIn) : features (featuresIn)
    {
        host.clap_version = clapVersion;
        host.host_data = this;
        host.name = "qvk test host";
        host.vendor = "";
        host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host* h, const char* id) { return of (h).extension (id); };
        // Restart and process requests are accepted and ignored. A callback request is only
        // recorded; runCallbacks answers it later on the thread that calls it.
        host.request_restart = [] (const clap_host*) {};
        host.request_process = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host* h) { of (h).callbackRequested = true; };
    }

    // Counts a main-thread-only call that came from elsewhere.
    void checkMainThread()
    {
        // The main thread is taken to be whichever thread constructed this object.
        if (std::this_thread::get_id() != mainThread)
            ++mainThreadCallsElsewhere;
    }

    static HostSide& of (const clap_host* h) { return *static_cast<HostSide*> (h->host_data); }

    // Timer and fd support are offered only when the features ask for them, so the same plug-in
    // can be driven with or without them. Any id not listed gets null.
    const void* extension (const char* id) const
    {
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
            return &paramsExtension;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0)
            return &guiExtension;
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && features.timerSupport)
            return &timerExtension;
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 && features.posixFdSupport)
            return &fdExtension;
        return nullptr;
    }

    // The header is reinterpreted as a full event only when both its type and its size match that
    // event's struct, so a short or unknown event is never read past its header. Every event is
    // accepted. The lock keeps pushes from the audio thread apart from takeEvents on the test
    // thread.
    bool record (const clap_event_header& header)
    {
        HostEvent event { header.type, 0, 0.0, header.flags };

        if (header.type == CLAP_EVENT_PARAM_VALUE && header.size == sizeof (clap_event_param_value))
        {
            const auto& value = reinterpret_cast<const clap_event_param_value&> (header);
            event.paramId = value.param_id;
            event.value = value.value;
        }
        else if ((header.type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header.type == CLAP_EVENT_PARAM_GESTURE_END)
                 && header.size == sizeof (clap_event_param_gesture))
        {
            event.paramId = reinterpret_cast<const clap_event_param_gesture&> (header).param_id;
        }
        else
        {
            // Not something a host can read: kept with an impossible id so that tests see it.
            event.paramId = CLAP_INVALID_ID;
        }

        const std::lock_guard<std::mutex> guard (lock);
        events.push_back (event);
        return true;
    }

    // These tables hold only function pointers and are shared by every instance; each callback
    // reaches its own instance through host_data.
    static const clap_host_params paramsExtension;
    static const clap_host_gui guiExtension;
    static const clap_host_timer_support timerExtension;
    static const clap_host_posix_fd_support fdExtension;

    clap_host host {};
    const HostFeatures features;

    // Guards timers, fds and events. It is mutable so that const readers such as timers() and
    // watchedFds() can take it.
    mutable std::mutex lock;
    std::map<clap_id, uint32_t> timers;
    // Timer ids start at 1 and only grow, so an id is not handed out twice.
    clap_id nextTimerId = 1;
    std::map<int, uint32_t> fds;
    std::vector<HostEvent> events;

    const std::thread::id mainThread = std::this_thread::get_id();
    // These counters are atomic because the plug-in may call from any thread while the test thread
    // reads them.
    std::atomic<int> mainThreadCallsElsewhere { 0 };
    std::atomic<bool> callbackRequested { false };

    std::atomic<int> flushRequests { 0 };
    std::atomic<int> valueRescans { 0 };

    int64_t steadyTime = 0; // frames processed so far
};

// rescan counts only calls that carry the rescan-values flag. clear only checks the thread.
// request_flush is counted with no thread check.
const clap_host_params ClapInstance::HostSide::paramsExtension {
    [] (const clap_host* h, uint32_t flags) {
        of (h).checkMainThread();

        if ((flags & CLAP_PARAM_RESCAN_VALUES) != 0)
            ++of (h).valueRescans;
    },
    [] (const clap_host* h, clap_id, uint32_t) { of (h).checkMainThread(); },
    [] (const clap_host* h) { ++of (h).flushRequests; },
};

// This host's window follows whatever size the plug-in asks for.
const clap_host_gui ClapInstance::HostSide::guiExtension {
    [] (const clap_host* h) { of (h).checkMainThread(); },
    [] (const clap_host*, uint32_t, uint32_t) { return true; },
    [] (const clap_host*) { return true; },
    [] (const clap_host*) { return true; },
    [] (const clap_host* h, bool) { of (h).checkMainThread(); },
};

// Registering stores the requested period under a fresh id and writes that id back to the plug-in.
// Unregistering succeeds only for an id that is currently registered.
const clap_host_timer_support ClapInstance::HostSide::timerExtension {
    [] (const clap_host* h, uint32_t periodMs, clap_id* id) {
        auto& side = of (h);
        side.checkMainThread();
        const std::lock_guard<std::mutex> guard (side.lock);
        *id = side.nextTimerId++;
        side.timers[*id] = periodMs;
        return true;
    },
    [] (const clap_host* h, clap_id id) {
        auto& side = of (h);
        side.checkMainThread();
        const std::lock_guard<std::mutex> guard (side.lock);
        return side.timers.erase (id) == 1;
    },
};

// Registering refuses an fd that is already present, because emplace does not overwrite. Modifying
// works only for a known fd, and unregistering reports whether the fd was there.
const clap_host_posix_fd_support ClapInstance::HostSide::fdExtension {
    [] (const clap_host* h, int fd, uint32_t flags) {
        auto& side = of (h);
        side.checkMainThread();
        const std::lock_guard<std::mutex> guard (side.lock);
        return side.fds.emplace (fd, flags).second;
    },
    [] (const clap_host* h, int fd, uint32_t flags) {
        auto& side = of (h);
        side.checkMainThread();
        const std::lock_guard<std::mutex> guard (side.lock);
        const auto found = side.fds.find (fd);

        if (found == side.fds.end())
            return false;

        found->second = flags;
        return true;
    },
    [] (const clap_host* h, int fd) {
        auto& side = of (h);
        side.checkMainThread();
        const std::lock_guard<std::mutex> guard (side.lock);
        return side.fds.erase (fd) == 1;
    },
};

//==============================================================================
namespace
{
// The events a host passes in, over storage it owns.
class InputEvents
{
public:
    // Each value becomes one param-value event at time 0, kept in the given order. The note id,
    // port, channel and key are all -1, so the change applies to the whole parameter. The list's
    // ctx points at this object, so it has to stay in place while the plug-in reads it; each use
    // below keeps it as a local for a single call.
    explicit InputEvents (const std::vector<ParamValue>& values)
    {
        for (const auto& value : values)
        {
            clap_event_param_value event {};
            event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            event.param_id = value.paramId;
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = value.value;
            events.push_back (event);
        }

        list.ctx = this;
        list.size = [] (const clap_input_events* l) {
            return static_cast<uint32_t> (static_cast<InputEvents*> (l->ctx)->events.size());
        };
        list.get = [] (const clap_input_events* l, uint32_t index) -> const clap_event_header* {
            const auto& stored = static_cast<InputEvents*> (l->ctx)->events;
            // An index past the end gives null instead of reading outside the vector.
            return index < stored.size() ? &stored[index].header : nullptr;
        };
    }

    const clap_input_events* get() const { return &list; }

private:
    std::vector<clap_event_param_value> events;
    clap_input_events list {};
};

clap_output_events outputEventsOf (ClapInstance::HostSide& side)
{
    // A null event is refused with false and never recorded; every other event goes to record.
    return { &side, [] (const clap_output_events* list, const clap_event_header* event) {
                return event != nullptr && static_cast<ClapInstance::HostSide*> (list->ctx)->record (*event);
            } };
}

// Each write takes at most bytesPerCall bytes and reports how many it took, so the plug-in has to
// loop on short writes the way it would with a pipe. For example, 10 bytes at 7 per call are
// stored as 7, then 3. With bytesPerCall 0 every write returns 0, so a save through it can make no
// progress.
struct PiecewiseOutput
{
    std::vector<uint8_t> data;
    size_t bytesPerCall;

    static int64_t write (const clap_ostream* stream, const void* buffer, uint64_t size)
    {
        auto& self = *static_cast<PiecewiseOutput*> (stream->ctx);
        const auto count = static_cast<size_t> (std::min<uint64_t> (size, self.bytesPerCall));
        const auto* bytes = static_cast<const uint8_t*> (buffer);
        self.data.insert (self.data.end(), bytes, bytes + count);
        return static_cast<int64_t> (count);
    }
};

struct PiecewiseInput
{
    const std::vector<uint8_t>& data;
    size_t bytesPerCall;
    bool failAtEnd;
    size_t position = 0;

    // The count is the smallest of the request, the per-call limit and what remains. For example,
    // 10 bytes at 4 per call arrive as 4, 4, 2. After that, reads return 0 for end of stream, or
    // -1 when failAtEnd is set, which is an error after the whole data. data is held by reference,
    // so the vector must outlive the stream.
    static int64_t read (const clap_istream* stream, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<PiecewiseInput*> (stream->ctx);
        const auto remaining = self.data.size() - self.position;

        if (remaining == 0)
            return self.failAtEnd ? -1 : 0;

        const auto count = static_cast<size_t> (std::min<uint64_t> ({ size, self.bytesPerCall, remaining }));
        std::memcpy (buffer, self.data.data() + self.position, count);
        self.position += count;
        return static_cast<int64_t> (count);
    }
};
} // namespace

//==============================================================================
ClapInstance::ClapInstance (const ClapLibrary& library, HostFeatures features, const std::string& pluginId)
    : host (std::make_unique<HostSide> (features))
{
    const auto& factory = library.factory();
    // The plug-in keeps &host->host. Because the HostSide is on the heap, that pointer stays valid
    // for the instance's whole life.
    pluginPointer = factory.create_plugin (&factory, &host->host, pluginId.c_str());

    if (pluginPointer == nullptr)
        throw std::runtime_error ("the factory created no plug-in " + pluginId);
}

ClapInstance::~ClapInstance()
{
    // destroy nulls the pointer, so calling it again, as here after an explicit destroy, does
    // nothing.
    destroy();
}

bool ClapInstance::init()
{
    return pluginPointer->init (pluginPointer);
}

bool ClapInstance::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    return pluginPointer->activate (pluginPointer, sampleRate, minFrames, maxFrames);
}

void ClapInstance::deactivate()
{
    pluginPointer->deactivate (pluginPointer);
}

bool ClapInstance::startProcessing()
{
    return pluginPointer->start_processing (pluginPointer);
}

void ClapInstance::stopProcessing()
{
    pluginPointer->stop_processing (pluginPointer);
}

void ClapInstance::destroy()
{
    if (pluginPointer == nullptr)
        return;

    pluginPointer->destroy (pluginPointer);
    pluginPointer = nullptr;
}

clap_process_status ClapInstance::process (float** inputs, float** outputs, uint32_t frames,
                                           const std::vector<ParamValue>& events)
{
    // The block is two 32-bit channels, with no 64-bit data, zero latency and no channels flagged
    // constant. It has one input port and one output port.
    clap_audio_buffer input { inputs, nullptr, 2, 0, 0 };
    clap_audio_buffer output { outputs, nullptr, 2, 0, 0 };
    const InputEvents in (events);
    const auto out = outputEventsOf (*host);

    // steady_time is the number of frames processed before this block. For example, blocks of 64
    // and then 128 get 0 and 64, and the next gets 192. There is no transport.
    const clap_process block { host->steadyTime, frames, nullptr, &input, &output, 1, 1, in.get(), &out };
    host->steadyTime += frames;
    return pluginPointer->process (pluginPointer, &block);
}

void ClapInstance::flush (const std::vector<ParamValue>& events)
{
    const InputEvents in (events);
    const auto out = outputEventsOf (*host);
    // Events the plug-in sends during a flush land in the same recorded list as those sent from
    // process.
    params().flush (pluginPointer, in.get(), &out);
}

std::vector<HostEvent> ClapInstance::takeEvents()
{
    const std::lock_guard<std::mutex> guard (host->lock);
    // The exchange hands back everything recorded so far and leaves the list empty, so each event
    // is taken once.
    return std::exchange (host->events, {});
}

const clap_plugin_params& ClapInstance::params() const
{
    // A missing extension becomes an exception here rather than a null for the caller to
    // dereference.
    if (const auto* found = extension<clap_plugin_params> (CLAP_EXT_PARAMS))
        return *found;

    throw std::runtime_error ("no params extension");
}

const clap_plugin_state& ClapInstance::state() const
{
    if (const auto* found = extension<clap_plugin_state> (CLAP_EXT_STATE))
        return *found;

    throw std::runtime_error ("no state extension");
}

const clap_plugin_gui& ClapInstance::gui() const
{
    if (const auto* found = extension<clap_plugin_gui> (CLAP_EXT_GUI))
        return *found;

    throw std::runtime_error ("no gui extension");
}

// nullopt is returned whenever get_value reports failure, such as for an unknown id, so the
// placeholder 0.0 never reaches the caller.
std::optional<double> ClapInstance::value (clap_id paramId) const
{
    double result = 0.0;
    return params().get_value (pluginPointer, paramId, &result) ? std::optional<double> (result) : std::nullopt;
}

// The bytes are returned only when the plug-in reports a successful save; a partial stream is
// dropped.
std::optional<std::vector<uint8_t>> ClapInstance::save (size_t bytesPerWrite)
{
    PiecewiseOutput output { {}, bytesPerWrite };
    const clap_ostream stream { &output, PiecewiseOutput::write };

    if (! state().save (pluginPointer, &stream))
        return std::nullopt;

    return output.data;
}

bool ClapInstance::load (const std::vector<uint8_t>& data, size_t bytesPerRead, bool failAtEnd)
{
    PiecewiseInput input { data, bytesPerRead, failAtEnd };
    const clap_istream stream { &input, PiecewiseInput::read };
    // The result is the plug-in's own verdict. A stream that ends early or fails is for the
    // plug-in to refuse.
    return state().load (pluginPointer, &stream);
}

// This returns a copy taken under the lock. runTimers loops over that copy while the lock is free,
// so a plug-in that registers or unregisters a timer from on_timer neither blocks on the lock nor
// disturbs the loop.
std::map<clap_id, uint32_t> ClapInstance::timers() const
{
    const std::lock_guard<std::mutex> guard (host->lock);
    return host->timers;
}

std::vector<int> ClapInstance::watchedFds() const
{
    const std::lock_guard<std::mutex> guard (host->lock);
    std::vector<int> fds;

    for (const auto& entry : host->fds)
        fds.push_back (entry.first);

    return fds;
}

void ClapInstance::runTimers()
{
    const auto* timerSupport = extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT);

    for (const auto& entry : timers())
        timerSupport->on_timer (pluginPointer, entry.first);
}

// Each pass checks done, services the fds for up to 5 ms, then fires every registered timer
// whatever its period. done is checked once more after the deadline, so a condition met during the
// last pass still counts.
bool ClapInstance::runMainLoopUntil (const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    for (const auto end = std::chrono::steady_clock::now() + deadline; std::chrono::steady_clock::now() < end;)
    {
        if (done())
            return true;

        runReadyFds (5);
        runTimers();
    }

    return done();
}

void ClapInstance::runReadyFds (int timeoutMs)
{
    std::vector<pollfd> watched;

    for (const int fd : watchedFds())
        watched.push_back ({ fd, POLLIN, 0 });

    // With no fds, poll only waits out the timeout. A timeout or an error returns without calling
    // the plug-in.
    if (poll (watched.data(), static_cast<nfds_t> (watched.size()), timeoutMs) <= 0)
        return;

    const auto* fdSupport = extension<clap_plugin_posix_fd_support> (CLAP_EXT_POSIX_FD_SUPPORT);

    for (const auto& entry : watched)
    {
        uint32_t flags = 0;

        // POLLIN maps to read, and POLLERR or POLLHUP map to error; an fd with neither is not
        // reported.
        if ((entry.revents & POLLIN) != 0)
            flags |= CLAP_POSIX_FD_READ;

        if ((entry.revents & (POLLERR | POLLHUP)) != 0)
            flags |= CLAP_POSIX_FD_ERROR;

        if (flags != 0)
            fdSupport->on_fd (pluginPointer, entry.fd, flags);
    }
}

void ClapInstance::runCallbacks()
{
    // The request is cleared before the call, so a new request made inside on_main_thread is kept
    // for the next run instead of being wiped.
    if (host->callbackRequested.exchange (false))
        pluginPointer->on_main_thread (pluginPointer);
}

int ClapInstance::mainThreadCallsElsewhere() const noexcept
{
    return host->mainThreadCallsElsewhere;
}

int ClapInstance::flushRequests() const noexcept
{
    return host->flushRequests;
}

// Only rescans that carried the values flag are counted; other rescan calls leave this number
// unchanged.
int ClapInstance::valueRescans() const noexcept
{
    return host->valueRescans;
}
} // namespace qvkhost
