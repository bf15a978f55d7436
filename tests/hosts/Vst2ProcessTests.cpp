// SPDX-License-Identifier: GPL-3.0-or-later
//
// The VST 2 plug-in's processReplacing as a host's audio thread calls it: every sample rate and
// block size a host may choose, in place and into outputs of its own, with parameters set from
// the audio thread between blocks and the host's bypass, the audio passing through bit for bit;
// and what the call allocates and locks.

#include "ProcessTestSupport.h"
#include "RealtimeCallCounter.h"
#include "Vst2TestHost.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

namespace
{
using namespace qvkhost;

const std::string pluginPath = QVK_VST2_PLUGIN_PATH;

[[maybe_unused]] const auto* const sandboxed = ::testing::AddGlobalTestEnvironment (new LoopbackOnlyNetwork);

// The host's answers to the plug-in (the time info it asks for in every block) are the host's work.
void markHostWork (bool entering)
{
    entering ? realtime::beginHostWork() : realtime::endHostWork();
}

[[maybe_unused]] const bool hostCallbacksMarked = [] {
    markHostCallbacks (markHostWork);
    return true;
}();

Vst2Library& library()
{
    static Vst2Library instance (pluginPath);
    return instance;
}

// Parameter indices as hosts see them.
constexpr int mixIndex = 2;
constexpr int bypassIndex = 7;
constexpr int parameterCount = 9;
constexpr int unknownIndex = 99;

// Inside processReplacing, the framework's VST 2 client takes the processor's callback lock around
// every block; the rest are those of parameter changes.
const std::vector<std::string> locksTheClientTakes = [] {
    auto functions = parameterChangeLocks;
    functions.push_back ("JuceVSTWrapper::internalProcessReplacing");
    return functions;
}();

// The client marks a parameter change it makes itself with a juce::ThreadLocalValue, which takes
// heap memory for its slot on each thread's first change: once per thread, not per block.
const std::string allocationOfTheClient = "juce::ThreadLocalValue<bool>::get";
constexpr long allocationsOfTheClientPerThread = 1;

// Hosts number the bypass request 44 (the VST 2 declarations Debian carries number it otherwise).
constexpr int setBypassOpcode = 44;

// An opened instance, resumed for blocks of up to the announced maximum.
class ProcessingInstance
{
public:
    explicit ProcessingInstance (float sampleRate)
    {
        plugin.open();
        plugin.setSampleRate (sampleRate);
        plugin.setBlockSize (announcedMaxFrames);
        plugin.resume();
    }

    ~ProcessingInstance() { plugin.suspend(); }

    ProcessingInstance (const ProcessingInstance&) = delete;
    ProcessingInstance& operator= (const ProcessingInstance&) = delete;

    Vst2Plugin plugin { library().vstPluginMain() };
};

// What the host does besides processing: parameters set from the audio thread before each block,
// as hosts play automation, or its own bypass.
enum class Traffic
{
    none,
    bypassSwitching,         // the device's Bypass switch, on before one block and off before the next
    everyParameterEachBlock, // a new value of every parameter before each block
    nothingThatChanges,      // an index the plug-in does not have and a value it already holds
    hostBypass               // the host's own bypass on throughout (not the device's switch)
};

std::string nameOf (Traffic traffic)
{
    switch (traffic)
    {
        case Traffic::none:
            return "NoParameterChanges";
        case Traffic::bypassSwitching:
            return "BypassSwitching";
        case Traffic::everyParameterEachBlock:
            return "EveryParameterEachBlock";
        case Traffic::nothingThatChanges:
            return "NothingThatChanges";
        case Traffic::hostBypass:
            return "HostBypass";
    }

    return "?";
}

// Makes the host's changes of one block, on the calling thread.
class TrafficSource
{
public:
    TrafficSource (Traffic kindIn, Vst2Plugin& pluginIn) : kind (kindIn), plugin (pluginIn) {}

    // Before the first block, outside the audio thread's work.
    void start()
    {
        if (kind == Traffic::hostBypass && plugin.dispatch (setBypassOpcode, 0, 1) != 1)
            throw std::runtime_error ("the plug-in refused the host's bypass");
    }

    void changeBeforeNextBlock()
    {
        switch (kind)
        {
            case Traffic::none:
            case Traffic::hostBypass:
                break;

            case Traffic::bypassSwitching:
                plugin.setParameter (bypassIndex, blocks % 2 == 0 ? 1.0f : 0.0f);
                break;

            case Traffic::everyParameterEachBlock:
                for (int index = 0; index < parameterCount; ++index)
                    plugin.setParameter (index, normalised (generator));
                break;

            case Traffic::nothingThatChanges:
                plugin.setParameter (unknownIndex, 0.5f);
                // Mix starts at 0: the value it holds.
                plugin.setParameter (mixIndex, 0.0f);
                break;
        }

        ++blocks;
    }

private:
    const Traffic kind;
    Vst2Plugin& plugin;
    std::mt19937 generator { 4028u };
    std::uniform_real_distribution<float> normalised { 0.0f, 1.0f };
    int blocks = 0;
};

//==============================================================================
class Vst2PassThrough : public ::testing::TestWithParam<PassThroughCase>
{
};

TEST_P (Vst2PassThrough, OutputEqualsInputBitForBit)
{
    const auto& [rate, sizes, placement] = GetParam();
    ProcessingInstance instance (static_cast<float> (rate.hertz));

    expectEveryBlockBitExact (blockPlan (sizes), placement, [&] (float** inputs, float** outputs, int frames) {
        instance.plugin.processReplacing (inputs, outputs, frames);
    });
}

INSTANTIATE_TEST_SUITE_P (EveryRateAndBlockSize, Vst2PassThrough, everyPassThroughCase(), passThroughCaseName);

//==============================================================================
class Vst2PassThroughWithTraffic : public ::testing::TestWithParam<std::tuple<Traffic, Placement>>
{
};

TEST_P (Vst2PassThroughWithTraffic, OutputEqualsInputBitForBit)
{
    const auto& [traffic, placement] = GetParam();
    ProcessingInstance instance (48000.0f);
    TrafficSource source (traffic, instance.plugin);
    source.start();

    expectEveryBlockBitExact (blockPlan (BlockSizes::random), placement,
                              [&] (float** inputs, float** outputs, int frames) {
                                  source.changeBeforeNextBlock();
                                  instance.plugin.processReplacing (inputs, outputs, frames);
                              });

    // The host made these changes itself: reporting them back would record them twice.
    EXPECT_TRUE (instance.plugin.automationLog().empty());
}

INSTANTIATE_TEST_SUITE_P (
    EveryKindOfTraffic, Vst2PassThroughWithTraffic,
    ::testing::Combine (::testing::Values (Traffic::bypassSwitching, Traffic::everyParameterEachBlock,
                                           Traffic::nothingThatChanges, Traffic::hostBypass),
                        ::testing::Values (Placement::separate, Placement::inPlace)),
    [] (const auto& info) { return nameOf (std::get<0> (info.param)) + "_" + nameOf (std::get<1> (info.param)); });

//==============================================================================
TEST (Vst2RealtimeCounting, SeesThePluginsOwnCallsAndLeavesTheHostsAnswersOut)
{
    QVK_SKIP_UNLESS_COUNTING();
    ProcessingInstance instance (48000.0f);
    PassThroughBuffers buffers (Placement::inPlace);

    const auto countedInOneBlock = [&] {
        buffers.fill (32);
        realtime::reset();
        {
            const realtime::CountedRegion region;
            instance.plugin.processReplacing (buffers.inputs(), buffers.outputs(), 32);
        }
        return realtime::tally();
    };

    countedInOneBlock();
    const auto hostLeftOut = countedInOneBlock();
    markHostCallbacks (nullptr);
    const auto hostCounted = countedInOneBlock();
    markHostCallbacks (markHostWork);
    // The plug-in asks for the time info in every block, and this host locks its logs to answer.
    EXPECT_GT (hostCounted.locks, hostLeftOut.locks);

    realtime::reset();
    {
        const realtime::CountedRegion region;
        // The text of a value is a new string.
        char text[256] {};
        instance.plugin.dispatch (effGetParamDisplay, mixIndex, 0, text);
    }
    EXPECT_GT (realtime::tally().allocations, 0);
    EXPECT_NE (realtime::whereCounted().find ("quovanterklinsar-vst2.so"), std::string::npos)
        << realtime::whereCounted();
}

class Vst2Realtime : public ::testing::TestWithParam<Traffic>
{
};

TEST_P (Vst2Realtime, ProcessAllocatesNothingAndTakesNoLockOfItsOwn)
{
    QVK_SKIP_UNLESS_COUNTING();
    ProcessingInstance instance (48000.0f);
    TrafficSource source (GetParam(), instance.plugin);
    source.start();
    PassThroughBuffers buffers (Placement::inPlace);
    const auto plan = blockPlan (BlockSizes::varying);
    realtime::reset();

    // A thread of its own, as a host's audio thread is: what a thread's first call sets up counts.
    std::thread audioThread ([&] {
        for (const int frames : plan)
        {
            buffers.fill (frames);

            const realtime::CountedRegion region;
            source.changeBeforeNextBlock();
            instance.plugin.processReplacing (buffers.inputs(), buffers.outputs(), frames);
        }
    });
    audioThread.join();

    const auto counted = realtime::tally();
    EXPECT_LE (counted.allocations, allocationsOfTheClientPerThread) << realtime::whereCounted();
    expectCallsOnlyIn (Counted::allocations, { allocationOfTheClient }, pluginPath);
    EXPECT_EQ (counted.frees, 0) << realtime::whereCounted();
    expectCallsOnlyIn (Counted::locks, locksTheClientTakes, pluginPath);
}

INSTANTIATE_TEST_SUITE_P (EveryKindOfTraffic, Vst2Realtime,
                          ::testing::Values (Traffic::none, Traffic::bypassSwitching, Traffic::everyParameterEachBlock,
                                             Traffic::nothingThatChanges, Traffic::hostBypass),
                          [] (const auto& info) { return nameOf (info.param); });
} // namespace
