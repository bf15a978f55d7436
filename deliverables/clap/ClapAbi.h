// SPDX-License-Identifier: GPL-3.0-or-later
//
// This project's own declarations of the part of the CLAP plug-in ABI (version 1.x) that the
// plug-in and its test host use, with only the constants they use. Hosts load the plug-in through these structures, so their layout,
// the ids and the constant values are those of the published ABI; the assertions at the end pin
// every size and member offset for x86-64 Linux (LP64), where the ABI's calling convention is the
// platform's default one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clapabi
{
//==============================================================================
// Versions, ids, sizes

struct clap_version
{
    // isCompatible reads only major; minor and revision never change its answer.
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The ABI revision these declarations follow. Hosts accept any plug-in of major version 1.
constexpr clap_version clapVersion { 1, 2, 2 };

// Passes when major is 1 or more: a host at 1.0.0 or at 1.3.0 passes, a major of 2 would pass too,
// and a major of 0 fails. ClapEntry's create_plugin checks the host's version with it before it
// builds an instance.
constexpr bool isCompatible (const clap_version& version)
{
    return version.major >= 1;
}

using clap_id = uint32_t;
// All 32 bits set (4294967295) marks "no id": a timer id stays at this value when the host refuses
// register_timer, so the destructor knows not to unregister it.
constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// Capacity of the fixed name arrays, terminating null included; clap_param_info's module offset of
// 272 (16 + 256) asserted below depends on it.
constexpr std::size_t CLAP_NAME_SIZE = 256;
// Capacity of clap_param_info::module, which takes min_value to offset 1296 (272 + 1024).
constexpr std::size_t CLAP_PATH_SIZE = 1024;

//==============================================================================
// Events

struct clap_event_header
{
    // Readers step from event to event by this size, so an event of an unknown type can be skipped
    // without knowing its layout; for a value event it is 56.
    uint32_t size; // of the whole event, header included
    // Counted from the first frame of the current process() block, so it stays below that block's
    // frames_count.
    uint32_t time; // frame offset inside the block
    // A type number means something only together with its space; the types below belong to
    // CLAP_CORE_EVENT_SPACE_ID.
    uint16_t space_id;
    uint16_t type;
    // A set of bits such as CLAP_EVENT_IS_LIVE.
    uint32_t flags;
};

// Events whose header carries this space use the core type numbers 5, 7 and 8 declared here.
constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// An event flag: a change a user makes live, on hardware for instance
constexpr uint32_t CLAP_EVENT_IS_LIVE = 1u << 0;

// Event types of the core space used here
constexpr uint16_t CLAP_EVENT_PARAM_VALUE = 5;
// Gesture begin and end both arrive as clap_event_param_gesture; only header.type tells them
// apart.
constexpr uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
constexpr uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;

// A change of one parameter's value at header.time inside the block; header.type is
// CLAP_EVENT_PARAM_VALUE and header.size is 56.
struct clap_event_param_value
{
    clap_event_header header;
    // The id from clap_param_info::id, not the parameter's index.
    clap_id param_id;
    // The pointer the plug-in gave in clap_param_info::cookie, handed back with the event.
    void* cookie;
    // -1 in each of these means "any": a value for the whole parameter
    int32_t note_id;
    // Here -1 means every port, and in channel and key below, every channel and every key.
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // Not normalised: for a parameter with min_value 20 and max_value 20000, a value of 440 means
    // 440.
    double value; // plain value, in the parameter's own range
};

// Twenty bytes: a 16-byte header and a 4-byte id, with no padding after them.
struct clap_event_param_gesture
{
    clap_event_header header;
    clap_id param_id;
};

// Only passed around by pointer here.
struct clap_event_transport;

// A host-owned, read-only list: size() gives the count and get() takes an index from 0 to size() -
// 1; ctx is the host's own data, passed back through the list pointer.
struct clap_input_events
{
    void* ctx;
    uint32_t (*size) (const clap_input_events* list);
    const clap_event_header* (*get) (const clap_input_events* list, uint32_t index);
};

// Where the plug-in reports events back, for instance gestures and values a user sets in the
// editor.
struct clap_output_events
{
    void* ctx;
    // false when the host could not take the event
    bool (*try_push) (const clap_output_events* list, const clap_event_header* event);
};

//==============================================================================
// Audio processing

struct clap_audio_buffer
{
    // One pointer per channel, channel_count of them; a host fills this one or data64, depending
    // on the sample format.
    float** data32;
    double** data64;
    uint32_t channel_count;
    // The port's latency in frames.
    uint32_t latency;
    // Example: channels 0 and 1 both constant gives 0b11 = 3. A 64-bit mask can flag channels 0 to
    // 63 only.
    uint64_t constant_mask; // bit n set: channel n holds one value throughout the block
};

// Everything one process() call gets: the frame count, the audio ports, and the event lists for
// the block.
struct clap_process
{
    int64_t steady_time;
    // Frames in each buffer for this call, between the min and max frame counts given to
    // activate().
    uint32_t frames_count;
    // clap_event_transport is only declared, so its fields cannot be read through these
    // declarations.
    const clap_event_transport* transport;
    // An array of audio_inputs_count buffers, one per input port, in the order that
    // clap.audio-ports lists them.
    const clap_audio_buffer* audio_inputs;
    // Non-const: the plug-in writes its output samples through these buffers.
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

using clap_process_status = int32_t;
// Only two of the status values are declared; process() returns one of them.
constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;

//==============================================================================
// Host, plug-in, factory, entry

struct clap_host
{
    // Compared with isCompatible before ClapEntry creates a plug-in for the host.
    clapabi::clap_version clap_version;
    // The host's own data; the plug-in leaves it alone.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns nullptr for an extension the host does not offer; hostExtension also guards against
    // this pointer itself being null.
    const void* (*get_extension) (const clap_host* host, const char* extension_id);
    // Each request_ function asks the host to do something later; request_callback leads to a
    // later call of clap_plugin::on_main_thread.
    void (*request_restart) (const clap_host* host);
    void (*request_process) (const clap_host* host);
    void (*request_callback) (const clap_host* host);
};

// The static identity that get_plugin_descriptor hands out; its strings must outlive every
// instance, which ClapEntry gets by keeping them in namespace-scope constants.
struct clap_plugin_descriptor
{
    clapabi::clap_version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // Ends at a null pointer; ClapEntry's list holds one feature followed by nullptr.
    const char* const* features; // ends with a null pointer
};

// One instance as the host sees it: the host calls its function pointers with the instance itself,
// and plugin_data leads back to the plug-in's own object. The standard call order is init, then
// activate, start_processing, process for each block, stop_processing, deactivate, and finally
// destroy.
struct clap_plugin
{
    const clap_plugin_descriptor* desc;
    void* plugin_data;
    bool (*init) (const clap_plugin* plugin);
    void (*destroy) (const clap_plugin* plugin);
    // The sample rate and the range of frame counts that later process() calls stay inside.
    bool (*activate) (const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                      uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin* plugin);
    bool (*start_processing) (const clap_plugin* plugin);
    void (*stop_processing) (const clap_plugin* plugin);
    void (*reset) (const clap_plugin* plugin);
    // Called once per block on the audio thread, between start_processing and stop_processing.
    clap_process_status (*process) (const clap_plugin* plugin, const clap_process* process);
    // Maps an extension id such as CLAP_EXT_PARAMS to the matching struct below; nullptr when the
    // extension is not offered.
    const void* (*get_extension) (const clap_plugin* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin* plugin);
};

// Matched with strcmp in clap_entry's get_factory; any other id gets nullptr.
constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";

struct clap_plugin_factory
{
    // ClapEntry's count is 1, so get_plugin_descriptor answers index 0 only.
    uint32_t (*get_plugin_count) (const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor) (const clap_plugin_factory* factory, uint32_t index);
    // Returns nullptr for an unknown id, a null host or an incompatible host version; the returned
    // instance is destroyed only through its destroy().
    const clap_plugin* (*create_plugin) (const clap_plugin_factory* factory, const clap_host* host,
                                         const char* plugin_id);
};

// The one symbol a plug-in library exports, under the name "clap_entry".
struct clap_plugin_entry
{
    clapabi::clap_version clap_version;
    // Called once when the host loads the library, before get_factory; deinit is called once
    // before it unloads.
    bool (*init) (const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory) (const char* factory_id);
};

//==============================================================================
// Streams

struct clap_istream
{
    // The host's stream object, passed back with each call.
    void* ctx;
    // Bytes read; 0 at the end of the stream, -1 on error.
    int64_t (*read) (const clap_istream* stream, void* buffer, uint64_t size);
};

struct clap_ostream
{
    void* ctx;
    // Bytes written, possibly fewer than asked; -1 on error.
    int64_t (*write) (const clap_ostream* stream, const void* buffer, uint64_t size);
};

//==============================================================================
// Extension "clap.audio-ports"

constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
// A port whose port_type points at this string has two channels, left and right.
constexpr const char* CLAP_PORT_STEREO = "stereo";

// Marks a port as its direction's main one.
constexpr uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1u << 0;

struct clap_audio_port_info
{
    clap_id id;
    // Copied in by the plug-in and kept null-terminated within its 256 bytes.
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    // A pointer, not an array: it must point at storage that outlives the call, such as
    // CLAP_PORT_STEREO.
    const char* port_type;
    // CLAP_INVALID_ID when no port of the other direction pairs with this one.
    clap_id in_place_pair; // the port of the other direction that may share this one's buffers
};

struct clap_plugin_audio_ports
{
    // Counts inputs when is_input is true and outputs otherwise; get() takes an index below the
    // count for the same direction.
    uint32_t (*count) (const clap_plugin* plugin, bool is_input);
    bool (*get) (const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

//==============================================================================
// Extension "clap.params"

constexpr const char* CLAP_EXT_PARAMS = "clap.params";

// Bit 0: the parameter takes only whole-number values.
constexpr uint32_t CLAP_PARAM_IS_STEPPED = 1u << 0;
// Bit 5: hosts may automate the parameter.
constexpr uint32_t CLAP_PARAM_IS_AUTOMATABLE = 1u << 5;

struct clap_param_info
{
    // The id that events and get_value use; separate from the index that get_info takes.
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    // The group the parameter appears under, as a path in 1024 bytes; an empty string puts it at
    // the top.
    char module[CLAP_PATH_SIZE];
    // The three values are plain values in the same units as clap_event_param_value::value.
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params
{
    // Indices from 0 to count() - 1 go to get_info, which fills the host's clap_param_info.
    uint32_t (*count) (const clap_plugin* plugin);
    bool (*get_info) (const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
    bool (*get_value) (const clap_plugin* plugin, clap_id param_id, double* out_value);
    // Writes at most out_buffer_capacity bytes, terminating null included, into the host's buffer.
    bool (*value_to_text) (const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                           uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                           double* out_value);
    // Applies incoming parameter events and sends outgoing ones when process() is not running.
    void (*flush) (const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

// Tells the host to read the values again; other rescan flags are not declared here.
constexpr uint32_t CLAP_PARAM_RESCAN_VALUES = 1u << 0;

// The host's side of clap.params, found through hostExtension.
struct clap_host_params
{
    void (*rescan) (const clap_host* host, uint32_t flags);
    void (*clear) (const clap_host* host, clap_id param_id, uint32_t flags);
    void (*request_flush) (const clap_host* host);
};

//==============================================================================
// Extension "clap.state"

constexpr const char* CLAP_EXT_STATE = "clap.state";

struct clap_plugin_state
{
    // save writes the whole state to the host's stream; load reads back what an earlier save
    // wrote.
    bool (*save) (const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load) (const clap_plugin* plugin, const clap_istream* stream);
};

//==============================================================================
// Extension "clap.gui"

constexpr const char* CLAP_EXT_GUI = "clap.gui";
// The api string of an X11 window; clap_window's x11 member holds the window id.
constexpr const char* CLAP_WINDOW_API_X11 = "x11";

// Which union member is valid depends on api; with CLAP_WINDOW_API_X11 it is x11.
struct clap_window
{
    const char* api;
    union
    {
        void* cocoa;
        // An X11 window id; on LP64 Linux, unsigned long is 8 bytes, the same as the pointers
        // beside it.
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// The three flags take bytes 0 to 2, one byte of padding follows, and the two ratio terms sit at 4
// and 8, twelve bytes in all.
struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    // Whole numbers only: EmbeddedEditor gives a ratio of 1140 : 246 as 190 : 41. Read only when
    // preserve_aspect_ratio is set.
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// An editor's life as the host drives it: create, then set_scale and get_size, then set_parent for
// an embedded window or set_transient for a floating one, then show and hide, and destroy at the
// end.
struct clap_plugin_gui
{
    bool (*is_api_supported) (const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create) (const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin* plugin);
    bool (*set_scale) (const clap_plugin* plugin, double scale);
    bool (*get_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin* plugin);
    bool (*get_resize_hints) (const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // An in-out pair: the host proposes a size and receives the nearest one the editor accepts.
    bool (*adjust_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin* plugin, uint32_t width, uint32_t height);
    // The host's window the editor embeds into.
    bool (*set_parent) (const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient) (const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title) (const clap_plugin* plugin, const char* title);
    bool (*show) (const clap_plugin* plugin);
    bool (*hide) (const clap_plugin* plugin);
};

struct clap_host_gui
{
    void (*resize_hints_changed) (const clap_host* host);
    // Lets the editor ask for a size of its own; false when the host refuses.
    bool (*request_resize) (const clap_host* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host* host);
    bool (*request_hide) (const clap_host* host);
    // Tells the host the editor's window went away; was_destroyed tells whether it was destroyed
    // along with it.
    void (*closed) (const clap_host* host, bool was_destroyed);
};

//==============================================================================
// Extension "clap.timer-support"

constexpr const char* CLAP_EXT_TIMER_SUPPORT = "clap.timer-support";

struct clap_plugin_timer_support
{
    // Called on the host's main thread for each registered timer that fires; timer_id tells which
    // one.
    void (*on_timer) (const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support
{
    // The id comes back through timer_id; on false no timer exists and the id is not used.
    bool (*register_timer) (const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host* host, clap_id timer_id);
};

//==============================================================================
// Extension "clap.posix-fd-support"

constexpr const char* CLAP_EXT_POSIX_FD_SUPPORT = "clap.posix-fd-support";

// Bit 0: the descriptor has data to read.
constexpr uint32_t CLAP_POSIX_FD_READ = 1u << 0;
// Bit 2: the descriptor is in an error state.
constexpr uint32_t CLAP_POSIX_FD_ERROR = 1u << 2;

struct clap_plugin_posix_fd_support
{
    // flags says which of the registered conditions fired for fd.
    void (*on_fd) (const clap_plugin* plugin, int fd, uint32_t flags);
};

struct clap_host_posix_fd_support
{
    // flags names the conditions the host should watch; modify_fd changes them for a descriptor
    // already registered.
    bool (*register_fd) (const clap_host* host, int fd, uint32_t flags);
    bool (*modify_fd) (const clap_host* host, int fd, uint32_t flags);
    bool (*unregister_fd) (const clap_host* host, int fd);
};

//==============================================================================
// Extension "clap.latency"

constexpr const char* CLAP_EXT_LATENCY = "clap.latency";

struct clap_plugin_latency
{
    // The plug-in's latency in frames.
    uint32_t (*get) (const clap_plugin* plugin);
};

//==============================================================================
// The layouts pinned for x86-64 Linux.

#if defined(__x86_64__) && defined(__linux__)
static_assert (sizeof (bool) == 1 && sizeof (void*) == 8 && sizeof (unsigned long) == 8);

// Twelve bytes: three 4-byte fields with no padding; structs that start with a version pad to 16
// before a pointer.
static_assert (sizeof (clap_version) == 12 && offsetof (clap_version, minor) == 4
               && offsetof (clap_version, revision) == 8);

static_assert (sizeof (clap_event_header) == 16);
// 4 + 4 + 2 + 2 + 4 bytes give 16, with no gaps.
static_assert (offsetof (clap_event_header, time) == 4 && offsetof (clap_event_header, space_id) == 8
               && offsetof (clap_event_header, type) == 10 && offsetof (clap_event_header, flags) == 12);

static_assert (sizeof (clap_event_param_value) == 56);
// 4 bytes of padding after param_id put cookie at 24, and 6 bytes after key put value at 48: 56 in
// all.
static_assert (offsetof (clap_event_param_value, param_id) == 16 && offsetof (clap_event_param_value, cookie) == 24
               && offsetof (clap_event_param_value, note_id) == 32
               && offsetof (clap_event_param_value, port_index) == 36
               && offsetof (clap_event_param_value, channel) == 38 && offsetof (clap_event_param_value, key) == 40
               && offsetof (clap_event_param_value, value) == 48);

static_assert (sizeof (clap_event_param_gesture) == 20 && offsetof (clap_event_param_gesture, param_id) == 16);

static_assert (sizeof (clap_input_events) == 24 && offsetof (clap_input_events, size) == 8
               && offsetof (clap_input_events, get) == 16);
static_assert (sizeof (clap_output_events) == 16 && offsetof (clap_output_events, try_push) == 8);

static_assert (sizeof (clap_audio_buffer) == 32);
static_assert (offsetof (clap_audio_buffer, data64) == 8 && offsetof (clap_audio_buffer, channel_count) == 16
               && offsetof (clap_audio_buffer, latency) == 20 && offsetof (clap_audio_buffer, constant_mask) == 24);

static_assert (sizeof (clap_process) == 64);
// 4 bytes of padding after frames_count align transport at 16; then six 8-byte members give 64.
static_assert (offsetof (clap_process, frames_count) == 8 && offsetof (clap_process, transport) == 16
               && offsetof (clap_process, audio_inputs) == 24 && offsetof (clap_process, audio_outputs) == 32
               && offsetof (clap_process, audio_inputs_count) == 40
               && offsetof (clap_process, audio_outputs_count) == 44 && offsetof (clap_process, in_events) == 48
               && offsetof (clap_process, out_events) == 56);

static_assert (sizeof (clap_host) == 88);
// The 12-byte version is padded to 16, then nine 8-byte members: 16 + 72 = 88.
static_assert (offsetof (clap_host, host_data) == 16 && offsetof (clap_host, name) == 24
               && offsetof (clap_host, vendor) == 32 && offsetof (clap_host, url) == 40
               && offsetof (clap_host, version) == 48 && offsetof (clap_host, get_extension) == 56
               && offsetof (clap_host, request_restart) == 64 && offsetof (clap_host, request_process) == 72
               && offsetof (clap_host, request_callback) == 80);

static_assert (sizeof (clap_plugin_descriptor) == 88);
// The same shape as clap_host: a padded version and nine pointers, 88 bytes.
static_assert (offsetof (clap_plugin_descriptor, id) == 16 && offsetof (clap_plugin_descriptor, name) == 24
               && offsetof (clap_plugin_descriptor, vendor) == 32 && offsetof (clap_plugin_descriptor, url) == 40
               && offsetof (clap_plugin_descriptor, manual_url) == 48
               && offsetof (clap_plugin_descriptor, support_url) == 56
               && offsetof (clap_plugin_descriptor, version) == 64
               && offsetof (clap_plugin_descriptor, description) == 72
               && offsetof (clap_plugin_descriptor, features) == 80);

static_assert (sizeof (clap_plugin) == 96);
// Twelve pointers at 8-byte steps: 96 bytes.
static_assert (offsetof (clap_plugin, plugin_data) == 8 && offsetof (clap_plugin, init) == 16
               && offsetof (clap_plugin, destroy) == 24 && offsetof (clap_plugin, activate) == 32
               && offsetof (clap_plugin, deactivate) == 40 && offsetof (clap_plugin, start_processing) == 48
               && offsetof (clap_plugin, stop_processing) == 56 && offsetof (clap_plugin, reset) == 64
               && offsetof (clap_plugin, process) == 72 && offsetof (clap_plugin, get_extension) == 80
               && offsetof (clap_plugin, on_main_thread) == 88);

static_assert (sizeof (clap_plugin_factory) == 24 && offsetof (clap_plugin_factory, get_plugin_descriptor) == 8
               && offsetof (clap_plugin_factory, create_plugin) == 16);

// Version padded to 16, then three function pointers: 40.
static_assert (sizeof (clap_plugin_entry) == 40 && offsetof (clap_plugin_entry, init) == 16
               && offsetof (clap_plugin_entry, deinit) == 24 && offsetof (clap_plugin_entry, get_factory) == 32);

static_assert (sizeof (clap_istream) == 16 && offsetof (clap_istream, read) == 8);
static_assert (sizeof (clap_ostream) == 16 && offsetof (clap_ostream, write) == 8);

static_assert (sizeof (clap_audio_port_info) == 288);
// name runs from 4 to 260; port_type needs 8-byte alignment, so 4 bytes of padding precede it at
// 272; in_place_pair ends at 284 and is padded to 288.
static_assert (offsetof (clap_audio_port_info, name) == 4 && offsetof (clap_audio_port_info, flags) == 260
               && offsetof (clap_audio_port_info, channel_count) == 264
               && offsetof (clap_audio_port_info, port_type) == 272
               && offsetof (clap_audio_port_info, in_place_pair) == 280);
static_assert (sizeof (clap_plugin_audio_ports) == 16 && offsetof (clap_plugin_audio_ports, get) == 8);

static_assert (sizeof (clap_param_info) == 1320);
// name fills 16 to 272 and module 272 to 1296, which is 8-aligned, so the three doubles need no
// padding: 1296 + 24 = 1320.
static_assert (offsetof (clap_param_info, flags) == 4 && offsetof (clap_param_info, cookie) == 8
               && offsetof (clap_param_info, name) == 16 && offsetof (clap_param_info, module) == 272
               && offsetof (clap_param_info, min_value) == 1296 && offsetof (clap_param_info, max_value) == 1304
               && offsetof (clap_param_info, default_value) == 1312);
static_assert (sizeof (clap_plugin_params) == 48);
static_assert (offsetof (clap_plugin_params, get_info) == 8 && offsetof (clap_plugin_params, get_value) == 16
               && offsetof (clap_plugin_params, value_to_text) == 24
               && offsetof (clap_plugin_params, text_to_value) == 32 && offsetof (clap_plugin_params, flush) == 40);
static_assert (sizeof (clap_host_params) == 24 && offsetof (clap_host_params, clear) == 8
               && offsetof (clap_host_params, request_flush) == 16);

static_assert (sizeof (clap_plugin_state) == 16 && offsetof (clap_plugin_state, load) == 8);

// The 8-byte api pointer and the 8-byte union: 16.
static_assert (sizeof (clap_window) == 16 && offsetof (clap_window, x11) == 8);
static_assert (sizeof (clap_gui_resize_hints) == 12);
static_assert (offsetof (clap_gui_resize_hints, can_resize_vertically) == 1
               && offsetof (clap_gui_resize_hints, preserve_aspect_ratio) == 2
               && offsetof (clap_gui_resize_hints, aspect_ratio_width) == 4
               && offsetof (clap_gui_resize_hints, aspect_ratio_height) == 8);
static_assert (sizeof (clap_plugin_gui) == 120);
// Fifteen function pointers: 120 bytes, in the order hosts index them.
static_assert (offsetof (clap_plugin_gui, get_preferred_api) == 8 && offsetof (clap_plugin_gui, create) == 16
               && offsetof (clap_plugin_gui, destroy) == 24 && offsetof (clap_plugin_gui, set_scale) == 32
               && offsetof (clap_plugin_gui, get_size) == 40 && offsetof (clap_plugin_gui, can_resize) == 48
               && offsetof (clap_plugin_gui, get_resize_hints) == 56 && offsetof (clap_plugin_gui, adjust_size) == 64
               && offsetof (clap_plugin_gui, set_size) == 72 && offsetof (clap_plugin_gui, set_parent) == 80
               && offsetof (clap_plugin_gui, set_transient) == 88 && offsetof (clap_plugin_gui, suggest_title) == 96
               && offsetof (clap_plugin_gui, show) == 104 && offsetof (clap_plugin_gui, hide) == 112);
static_assert (sizeof (clap_host_gui) == 40);
// Five function pointers: 40 bytes.
static_assert (offsetof (clap_host_gui, request_resize) == 8 && offsetof (clap_host_gui, request_show) == 16
               && offsetof (clap_host_gui, request_hide) == 24 && offsetof (clap_host_gui, closed) == 32);

static_assert (sizeof (clap_plugin_timer_support) == 8);
static_assert (sizeof (clap_host_timer_support) == 16 && offsetof (clap_host_timer_support, unregister_timer) == 8);

static_assert (sizeof (clap_plugin_posix_fd_support) == 8);
static_assert (sizeof (clap_host_posix_fd_support) == 24 && offsetof (clap_host_posix_fd_support, modify_fd) == 8
               && offsetof (clap_host_posix_fd_support, unregister_fd) == 16);

static_assert (sizeof (clap_plugin_latency) == 8);
#endif
} // namespace clapabi
