// The processor's life cycle (construction, state set-up, shut-down) and its plain host interface.
#include "PluginProcessor.h"

#include "vok_ids.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <vector>

namespace VOK
{
namespace
{
const juce::String pluginName { "QuovanterklinsarV2" };

// Constant-initialised and trivially destroyed, so that a processor deleted on any thread while the
// process exits finds a lock and learns whether the registry below is gone.
std::mutex aliveProcessorsLock;
bool aliveProcessorsGone = false;
static_assert (std::is_trivially_destructible_v<std::mutex>);

juce::File applicationDataFolder (const juce::String& deviceNameText)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Velmora")
        .getChildFile (deviceNameText);
}
} // namespace

// Hosts that quit in a hurry end the process with instances they never deleted. The process then
// destroys this library's static objects, the state keys among them, while those instances' link
// jobs still run on their pool threads and use them. The first processor makes this registry, after
// the library's static objects, so the process destroys it before them: its destructor ends the
// link jobs of every processor still alive.
class AliveProcessors
{
public:
    static void add (PluginProcessor& processor)
    {
        const std::lock_guard<std::mutex> lock (aliveProcessorsLock);

        if (! aliveProcessorsGone)
            instance().processors.push_back (&processor);
    }

    // A processor deleted after the registry is gone (by a static object of the host's own at exit,
    // or on another thread while the process exits) has nothing to remove.
    static void remove (PluginProcessor& processor)
    {
        const std::lock_guard<std::mutex> lock (aliveProcessorsLock);

        if (aliveProcessorsGone)
            return;

        auto& processors = instance().processors;
        processors.erase (std::remove (processors.begin(), processors.end(), &processor), processors.end());
    }

    ~AliveProcessors()
    {
        const std::lock_guard<std::mutex> lock (aliveProcessorsLock);
        aliveProcessorsGone = true;

        for (auto* processor : processors)
            processor->stopLinkJobsAtProcessExit();
    }

private:
    AliveProcessors() = default;

    static AliveProcessors& instance()
    {
        static AliveProcessors registry;
        return registry;
    }

    std::vector<PluginProcessor*> processors;
};

juce::int64 monotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

int httpPortFromEnvironmentText (const char* text)
{
    if (text == nullptr)
        return defaultHttpPort;

    // Read as strtol does (blanks, sign, digits up to the first other character, clamped to the
    // 64-bit range), then keep the low 32 bits.
    const auto parsed = std::strtoll (text, nullptr, 10);
    const auto narrowed = static_cast<std::int32_t> (static_cast<std::uint32_t> (static_cast<std::uint64_t> (parsed)));

    return (narrowed >= 1 && narrowed <= 65535) ? narrowed : defaultHttpPort;
}

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "QVK", createParameterLayout())
{
    AliveProcessors::add (*this);
    masterReference.getSharedPointer (this);
    startTimer (1000);

    fillLayoutTables();

    initializeState();

    auto& state = apvts.state;
    state.setProperty (IDs::BRIGHTNESS_SCREEN_AND_LED, 0.5, nullptr);
    state.setProperty (IDs::DEVICE_NAME, deviceName, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    state.setProperty (IDs::DEVICE_PORT, 0, nullptr);
    state.setProperty (IDs::CONNECTION, false, nullptr);

    // From here on the processor reacts to the tree; the writes above were its own set-up. Its
    // reactions start work on other threads, which reads the mirror: it hears changes after the copies.
    stateMirror->addListenerAfterCopies (*this);

    presetManager = std::make_unique<Service::PresetManager> (apvts);
    savedStateCache = std::make_unique<SavedStateCache> (apvts.state);
}

void PluginProcessor::initializeState()
{
    // Every device parameter but the style reaches parameterChanged. The IDs are the decimal texts
    // of the host indices; "8" names no parameter, which leaves the style out.
    for (int index = 0; index < getParameters().size(); ++index)
        if (apvts.getParameter (juce::String (index)) != nullptr)
            apvts.addParameterListener (juce::String (index), this);

    auto& state = apvts.state;
    stateMirror = std::make_unique<StateMirror> (state);

    state.setProperty (IDs::DEVICE_NAME, deviceName, nullptr);
    state.setProperty (IDs::PLUGIN_INIT, true, nullptr);
    state.setProperty (IDs::MOUSE_DRAG, false, nullptr);
    state.setProperty (IDs::APPDATA_PATH, applicationDataFolder (state[IDs::DEVICE_NAME].toString()).getFullPathName(),
                       nullptr);

    pluginInitValue.referTo (state.getPropertyAsValue (IDs::PLUGIN_INIT, nullptr));
    pluginInitValue = true;

    state.setProperty (IDs::HTTP_PORT, httpPortFromEnvironmentText (std::getenv ("VOK_DEVICE_HTTP_PORT")), nullptr);

    broadcast.reset (new Broadcast (state, *stateMirror));
    tcpIp.reset (new TcpIp (state, *stateMirror));
    deviceFinder.reset (new DeviceFinder (tcpIp.get(), broadcast.get(), state, *stateMirror));
    udpReceiver.reset (new UDPReceiver (apvts.state));
}

PluginProcessor::~PluginProcessor()
{
    AliveProcessors::remove (*this);

    shuttingDown = true;
    // Results that searches posted earlier find the processor gone and do nothing.
    masterReference.clear();
    stopTimer();

    if (broadcast != nullptr)
        broadcast->stopRequested = true;

    // Requests under way give up at once, so the jobs below end well within their wait.
    if (tcpIp != nullptr)
        tcpIp->stopAllRequests();

    threadPool.removeAllJobs (true, 10000);
    udpReceiver.reset();
    stateMirror->removeListenerAfterCopies (*this);
    tcpIp.reset();
    broadcast.reset();
    deviceFinder.reset();
}

void PluginProcessor::stopLinkJobsAtProcessExit()
{
    // The destructor's first steps, on the exiting thread: the timer, the kick and the jobs start
    // nothing new, requests and sweeps give up, and the jobs under way are waited for.
    shuttingDown = true;

    if (broadcast != nullptr)
        broadcast->stopRequested = true;

    if (tcpIp != nullptr)
        tcpIp->stopAllRequests();

    threadPool.removeAllJobs (true, 10000);
}

const juce::String PluginProcessor::getName() const
{
    return pluginName;
}
void PluginProcessor::prepareToPlay (double, int) {}
void PluginProcessor::releaseResources() {}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto ins = getTotalNumInputChannels();
    const auto outs = getTotalNumOutputChannels();

    for (auto channel = ins; channel < outs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double PluginProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool PluginProcessor::acceptsMidi() const
{
    return false;
}
bool PluginProcessor::producesMidi() const
{
    return false;
}
bool PluginProcessor::isMidiEffect() const
{
    return false;
}
bool PluginProcessor::hasEditor() const
{
    return true;
}
int PluginProcessor::getNumPrograms()
{
    return 1;
}
int PluginProcessor::getCurrentProgram()
{
    return 0;
}
void PluginProcessor::setCurrentProgram (int) {}
const juce::String PluginProcessor::getProgramName (int)
{
    return pluginName;
}
void PluginProcessor::changeProgramName (int, const juce::String&) {}
} // namespace VOK

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VOK::PluginProcessor();
}
