// SPDX-License-Identifier: GPL-3.0-or-later
//
// The CLAP plug-in's process() as a host's audio thread calls it: every sample rate and block size
// a host may choose, in place and into outputs of its own, with parameter events in the same call,
// the audio passing through bit for bit; and neither an allocation nor a lock of the plug-in's own
// inside the call.

#include "ClapAudioThread.h"
#include "ClapTestHost.h"
#include "ProcessTestSupport.h"
#include "RealtimeCallCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

namespace
{
using namespace qvkhost;
using namespace clapabi;

const std::string pluginPath = QVK_CLAP_PLUGIN_PATH;

[[maybe_unused]] const auto* const sandboxed = ::testing::AddGlobalTestEnvironment (new LoopbackOnlyNetwork);

ClapLibrary& library()
{
    static ClapLibrary instance (pluginPath);
    return instance;
}

// An initialised instance, activated for blocks of up to the announced maximum and processing.
class ProcessingInstance
{
public:
    explicit ProcessingInstance (double sampleRate)
    {
        if (! initialised || ! instance.activate (sampleRate, 1, announcedMaxFrames) || ! instance.startProcessing())
            throw std::runtime_error ("the plug-in did not start processing at " + std::to_string (sampleRate) + " Hz");
    }

    ~ProcessingInstance()
    {
        instance.stopProcessing();
        instance.deactivate();
    }

    ProcessingInstance (const ProcessingInstance&) = delete;
    ProcessingInstance& operator= (const ProcessingInstance&) = delete;

    ClapInstance instance { library() };

private:
    const bool initialised = instance.init();

public:
    // After init: it reads the parameters.
    ClapAudioThread audio { instance };
};

// What the host sends with each block.
enum class Events
{
    none,
    bypassSwitching,         // the device's Bypass switch, on in one block and off in the next
    everyParameterEachBlock, // a new value of every parameter, spread across each block
    nothingThatChanges       // events for an id the plug-in does not have and values it already holds
};

std::string nameOf (Events events)
{
    switch (events)
    {
        case Events::none:
            return "NoEvents";
        case Events::bypassSwitching:
            return "BypassSwitching";
        case Events::everyParameterEachBlock:
            return "EveryParameterEachBlock";
        case Events::nothingThatChanges:
            return "NothingThatChanges";
    }

    return "?";
}

constexpr clap_id unknownId = 0x7e57;

// Queues the events of one block.
class EventSource
{
public:
    EventSource (Events kindIn, ClapAudioThread& audioIn) : kind (kindIn), audio (audioIn) {}

    void queueNextBlock()
    {
        switch (kind)
        {
            case Events::none:
                break;

            case Events::bypassSwitching:
                audio.queue (audio.parameterNamed ("Bypass").id, blocks % 2 == 0 ? 1.0 : 0.0);
                break;

            case Events::everyParameterEachBlock:
                for (const auto& range : audio.parameters())
                    audio.queue (range.id, randomValue (range));
                break;

            case Events::nothingThatChanges:
                audio.queue (unknownId, 100.0);
                // Mix starts at 0: the value it holds.
                audio.queue (audio.parameterNamed ("Mix").id, 0.0);
                break;
        }

        ++blocks;
    }

private:
    double randomValue (const ParameterRange& range)
    {
        if (range.stepped)
            return static_cast<double> (std::uniform_int_distribution<int> (static_cast<int> (range.min),
                                                                            static_cast<int> (range.max)) (generator));

        return std::uniform_real_distribution<double> (range.min, range.max) (generator);
    }

    const Events kind;
    ClapAudioThread& audio;
    std::mt19937 generator { 4028u };
    int blocks = 0;
};

//==============================================================================
class ClapPassThrough : public ::testing::TestWithParam<PassThroughCase>
{
};

TEST_P (ClapPassThrough, OutputEqualsInputBitForBit)
{
    const auto& [rate, sizes, placement] = GetParam();
    ProcessingInstance plugin (rate.hertz);

    expectEveryBlockBitExact (blockPlan (sizes), placement, [&] (float** inputs, float** outputs, int frames) {
        ASSERT_EQ (plugin.audio.process (inputs, outputs, static_cast<uint32_t> (frames)), CLAP_PROCESS_CONTINUE);
    });
}

INSTANTIATE_TEST_SUITE_P (EveryRateAndBlockSize, ClapPassThrough, everyPassThroughCase(), passThroughCaseName);

//==============================================================================
class ClapPassThroughWithEvents : public ::testing::TestWithParam<std::tuple<Events, Placement>>
{
};

TEST_P (ClapPassThroughWithEvents, OutputEqualsInputBitForBit)
{
    const auto& [events, placement] = GetParam();
    ProcessingInstance plugin (48000.0);
    EventSource source (events, plugin.audio);

    expectEveryBlockBitExact (
        blockPlan (BlockSizes::random), placement, [&] (float** inputs, float** outputs, int frames) {
            source.queueNextBlock();
            ASSERT_EQ (plugin.audio.process (inputs, outputs, static_cast<uint32_t> (frames)), CLAP_PROCESS_CONTINUE);
        });

    // The host made these changes itself: sending them back would record them twice.
    EXPECT_EQ (plugin.audio.eventsSentBack(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    EveryKindOfEvent, ClapPassThroughWithEvents,
    ::testing::Combine (::testing::Values (Events::bypassSwitching, Events::everyParameterEachBlock,
                                           Events::nothingThatChanges),
                        ::testing::Values (Placement::separate, Placement::inPlace)),
    [] (const auto& info) { return nameOf (std::get<0> (info.param)) + "_" + nameOf (std::get<1> (info.param)); });

//==============================================================================
// Where the deliberate calls below leave their results, so that the compiler keeps them.
void* volatile allocatedBlock = nullptr;
int* volatile allocatedObject = nullptr;

TEST (RealtimeCallCounter, CountsOnlyInsideARegionAndLeavesTheHostsWorkOut)
{
    QVK_SKIP_UNLESS_COUNTING();
    std::mutex mutex;
    const auto allocateAndLock = [&mutex] {
        allocatedBlock = std::malloc (16);
        std::free (allocatedBlock);
        allocatedObject = new int (1);
        delete allocatedObject;
        const std::lock_guard<std::mutex> lock (mutex);
    };

    realtime::reset();
    allocateAndLock();
    {
        const realtime::CountedRegion region;
        allocateAndLock();

        realtime::beginHostWork();
        allocateAndLock();
        realtime::endHostWork();
    }
    allocateAndLock();

    const auto counted = realtime::tally();
    EXPECT_EQ (counted.allocations, 2) << "malloc, and operator new through it";
    EXPECT_EQ (counted.frees, 2);
    EXPECT_EQ (counted.locks, 1);
    EXPECT_NE (realtime::whereCounted().find ("pthread_mutex_lock"), std::string::npos) << realtime::whereCounted();
}

TEST (ClapRealtimeCounting, SeesThePluginsOwnAllocationsAndLocks)
{
    QVK_SKIP_UNLESS_COUNTING();
    ProcessingInstance plugin (48000.0);
    const auto& mix = plugin.audio.parameterNamed ("Mix");
    char text[64];

    realtime::reset();
    {
        const realtime::CountedRegion region;
        // Text for a value is a new string, and a changed value takes the framework's listener locks.
        plugin.instance.params().value_to_text (&plugin.instance.plugin(), mix.id, 12.0, text, sizeof (text));
        plugin.instance.flush ({ { mix.id, 12.0 } });
    }
    const auto counted = realtime::tally();

    EXPECT_GT (counted.allocations, 0);
    EXPECT_GT (counted.locks, 0);
    EXPECT_NE (realtime::whereCounted().find ("quovanterklinsar-clap.clap"), std::string::npos)
        << realtime::whereCounted();
}

class ClapRealtime : public ::testing::TestWithParam<Events>
{
};

TEST_P (ClapRealtime, ProcessAllocatesNothingAndTakesNoLockOfItsOwn)
{
    QVK_SKIP_UNLESS_COUNTING();
    ProcessingInstance plugin (48000.0);
    EventSource source (GetParam(), plugin.audio);
    PassThroughBuffers buffers (Placement::inPlace);
    const auto plan = blockPlan (BlockSizes::varying);
    realtime::reset();

    // A thread of its own, as a host's audio thread is: what a thread's first call sets up counts.
    std::thread audioThread ([&] {
        for (const int frames : plan)
        {
            buffers.fill (frames);
            source.queueNextBlock();

            const realtime::CountedRegion region;
            plugin.audio.process (buffers.inputs(), buffers.outputs(), static_cast<uint32_t> (frames));
        }
    });
    audioThread.join();

    const auto counted = realtime::tally();
    EXPECT_EQ (counted.allocations, 0) << realtime::whereCounted();
    EXPECT_EQ (counted.frees, 0) << realtime::whereCounted();
    expectCallsOnlyIn (Counted::locks, parameterChangeLocks, pluginPath);

    if (GetParam() == Events::none || GetParam() == Events::nothingThatChanges)
    {
        EXPECT_EQ (counted.locks, 0) << realtime::whereCounted();
    }
}

INSTANTIATE_TEST_SUITE_P (EveryKindOfEvent, ClapRealtime,
                          ::testing::Values (Events::none, Events::bypassSwitching, Events::everyParameterEachBlock,
                                             Events::nothingThatChanges),
                          [] (const auto& info) { return nameOf (info.param); });
} // namespace
