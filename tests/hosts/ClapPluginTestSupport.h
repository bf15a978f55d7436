// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the tests of the built CLAP plug-in share: the library loaded once, the parameters a host
// must find, instances in the states the tests start from, the host's side of the message loop and
// a host's audio thread. Every test executable that links this runs on a desktop of its own.
#pragma once

#include "ClapTestHost.h"
#include "HostTestSupport.h"
#include "HostWindow.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qvkhost::claptests
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

extern const std::string pluginPath;
extern const std::string exitHostPath;

ClapLibrary& library();

constexpr HostFeatures hostWithoutLoopSupport { false, false };

struct ParameterSpec
{
    const char* name;
    clapabi::clap_id id; // the 32-bit FNV-1a of the parameter's ID: saved automation depends on it never changing
    double minValue, maxValue, defaultValue;
    uint32_t flags;
};

constexpr uint32_t knobFlags = clapabi::CLAP_PARAM_IS_AUTOMATABLE;
constexpr uint32_t switchFlags = clapabi::CLAP_PARAM_IS_AUTOMATABLE | clapabi::CLAP_PARAM_IS_STEPPED;

// Host order; every knob is the device's 0..255, Bypass starts off and the green device style on.
extern const std::vector<ParameterSpec> parametersInHostOrder;

const ParameterSpec& parameterNamed (const std::string& name);

extern const clapabi::clap_id mixId, sizeId, bypassId, styleId;

// An instance that init() accepted.
std::unique_ptr<ClapInstance> initialisedInstance (HostFeatures features = {});

// An instance whose processor keeps still: JUCE delivers the processor's schedule (its device
// searches, the first a second after it is made) as messages, and this instance's host offers to run
// them but never does. Its saves then carry only what the test itself changed.
std::unique_ptr<ClapInstance> instanceWithoutItsSchedule();

void expectBitExactPassThrough (ClapInstance& plugin, int numFrames, bool inPlace);

void startAudio (ClapInstance& plugin);

// Who runs JUCE's messages while a test waits.
enum class LoopDriver
{
    hostTimer,   // the host calls on_timer, as a host's timer loop would
    hostFds,     // the host calls on_fd for the plug-in's descriptors that are readable
    hostBoth,    // a host's whole main loop
    pluginThread // the plug-in's own thread: the host does nothing
};

// Runs the host's side of the loop until done() holds or the deadline passes.
bool runLoopUntil (ClapInstance& plugin, LoopDriver driver, const std::function<bool()>& done, milliseconds deadline);

std::vector<uint8_t> randomBytes (size_t count, unsigned seed);

clapabi::clap_window clapWindowOf (const HostWindow& window);

struct EditorSize
{
    uint32_t width = 0, height = 0;
};

EditorSize editorSize (ClapInstance& plugin);

// Within a pixel of the editor's aspect ratio of 1140 : 246.
void expectEditorAspectRatio (EditorSize size);

// A value for every parameter, in host order: anywhere in a knob's range, a switch on or off.
std::vector<ParamValue> randomParameterValues (std::mt19937& random);

// Every parameter's value, in host order.
std::vector<std::optional<double>> parameterValues (const ClapInstance& plugin);

// The knobs keep their values in hundredths (stored as floats), so what a host reads back is the
// nearest hundredth to what it sent.
constexpr double readBackTolerance = 0.005 + 1.0e-4;

void expectValuesAsSent (const ClapInstance& plugin, const std::vector<ParamValue>& sent);

// A host's audio thread: processes blocks of 32 frames of the test signal in place, with the events
// eventsFor gives each block, until stopped; counts the blocks and those that did not pass through
// bit for bit.
class AudioThread
{
public:
    static constexpr int blockFrames = 32;

    explicit AudioThread (ClapInstance& pluginIn, std::function<std::vector<ParamValue> (int block)> eventsForIn = {});
    ~AudioThread();

    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

    void stop();

    int blocks() const noexcept { return processed; }
    int damagedBlocks() const noexcept { return damaged; }

private:
    void run();

    ClapInstance& plugin;
    const std::function<std::vector<ParamValue> (int)> eventsFor;
    std::atomic<bool> running { true };
    std::atomic<int> processed { 0 }, damaged { 0 };
    std::thread thread; // last: it starts once everything it uses exists
};

// Two projects with every parameter at other random values, the first on the blue device and the
// second on the green one.
struct TwoStates
{
    std::vector<uint8_t> first, second;
    std::vector<std::optional<double>> firstValues, secondValues;
};

TwoStates twoSavedStates (unsigned seed);
} // namespace qvkhost::claptests
