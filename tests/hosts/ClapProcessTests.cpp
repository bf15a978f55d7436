// SPDX-License-Identifier: GPL-3.0-or-later
//
// The CLAP plug-in's process() as a host's audio thread calls it: every sample rate and block size
// a host may choose, in place and into outputs of its own, with parameter events in the same call,
// the audio passing through bit for bit; and nothing allocated or locked inside the call.

#include "ClapTestHost.h"
#include "ProcessTestSupport.h"
#include "RealtimeCallCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

// What a host needs to send a parameter a value it takes.
struct ParameterRange
{
    clap_id id;
    std::string name;
    double min;
    double max;
    bool stepped;
};

// A host's audio thread for one instance. The events it sends live in fixed storage and what the
// plug-in sends back is only counted, so that the host itself neither allocates nor locks while
// the plug-in processes.
class AudioThread
{
public:
    explicit AudioThread (ClapInstance& instanceToDrive) : instance (instanceToDrive)
    {
        in.ctx = this;
        in.size = [] (const clap_input_events* list) { return static_cast<uint32_t> (static_cast<AudioThread*> (list->ctx)->queued); };
        in.get = [] (const clap_input_events* list, uint32_t index) -> const clap_event_header*
        {
            const auto& self = *static_cast<AudioThread*> (list->ctx);
            return index < self.queued ? &self.events[index].header : nullptr;
        };

        out.ctx = this;
        out.try_push = [] (const clap_output_events* list, const clap_event_header*)
        {
            ++static_cast<AudioThread*> (list->ctx)->sentBack;
            return true;
        };

        const auto& params = instance.params();

        for (uint32_t index = 0; index < params.count (&instance.plugin()); ++index)
        {
            clap_param_info info {};
            params.get_info (&instance.plugin(), index, &info);
            ranges.push_back ({ info.id, info.name, info.min_value, info.max_value, (info.flags & CLAP_PARAM_IS_STEPPED) != 0 });
        }
    }

    const std::vector<ParameterRange>& parameters() const { return ranges; }

    const ParameterRange& parameterNamed (const std::string& name) const
    {
        for (const auto& range : ranges)
            if (range.name == name)
                return range;

        throw std::invalid_argument (name);
    }

    // A value event for the next block; the events of a block are spread across it in order.
    void queue (clap_id id, double value)
    {
        if (queued == events.size())
            throw std::length_error ("more events than one block holds");

        auto& event = events[queued++];
        event = {};
        event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = id;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
    }

    // Processes one stereo block with the queued events, which it then forgets.
    clap_process_status process (float** inputs, float** outputs, uint32_t frames)
    {
        for (size_t index = 0; index < queued; ++index)
            events[index].header.time = static_cast<uint32_t> (index * frames / queued);

        clap_audio_buffer input { inputs, nullptr, 2, 0, 0 };
        clap_audio_buffer output { outputs, nullptr, 2, 0, 0 };
        const clap_process block { steadyTime, frames, nullptr, &input, &output, 1, 1, &in, &out };
        steadyTime += frames;

        const auto status = instance.plugin().process (&instance.plugin(), &block);
        queued = 0;
        return status;
    }

    int eventsSentBack() const { return sentBack; }

private:
    ClapInstance& instance;
    std::vector<ParameterRange> ranges;
    std::array<clap_event_param_value, 32> events {};
    size_t queued = 0;
    clap_input_events in {};
    clap_output_events out {};
    int64_t steadyTime = 0;
    int sentBack = 0;
};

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
    AudioThread audio { instance };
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
    EventSource (Events kindIn, AudioThread& audioIn) : kind (kindIn), audio (audioIn) {}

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
            return static_cast<double> (std::uniform_int_distribution<int> (static_cast<int> (range.min), static_cast<int> (range.max)) (generator));

        return std::uniform_real_distribution<double> (range.min, range.max) (generator);
    }

    const Events kind;
    AudioThread& audio;
    std::mt19937 generator { 4028u };
    int blocks = 0;
};

//==============================================================================
class ClapPassThrough : public ::testing::TestWithParam<std::tuple<SampleRate, BlockSizes, Placement>>
{
};

TEST_P (ClapPassThrough, OutputEqualsInputBitForBit)
{
    const auto& [rate, sizes, placement] = GetParam();
    ProcessingInstance plugin (rate.hertz);

    expectEveryBlockBitExact (blockPlan (sizes), placement, [&] (float** inputs, float** outputs, int frames)
    {
        ASSERT_EQ (plugin.audio.process (inputs, outputs, static_cast<uint32_t> (frames)), CLAP_PROCESS_CONTINUE);
    });
}

INSTANTIATE_TEST_SUITE_P (EveryRateAndBlockSize, ClapPassThrough,
                          ::testing::Combine (::testing::ValuesIn (sampleRates),
                                              ::testing::Values (BlockSizes::fixed, BlockSizes::varying, BlockSizes::random),
                                              ::testing::Values (Placement::separate, Placement::inPlace)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + "_" + nameOf (std::get<1> (info.param)) + "_"
                                     + nameOf (std::get<2> (info.param));
                          });

//==============================================================================
class ClapPassThroughWithEvents : public ::testing::TestWithParam<std::tuple<Events, Placement>>
{
};

TEST_P (ClapPassThroughWithEvents, OutputEqualsInputBitForBit)
{
    const auto& [events, placement] = GetParam();
    ProcessingInstance plugin (48000.0);
    EventSource source (events, plugin.audio);

    expectEveryBlockBitExact (blockPlan (BlockSizes::random), placement, [&] (float** inputs, float** outputs, int frames)
    {
        source.queueNextBlock();
        ASSERT_EQ (plugin.audio.process (inputs, outputs, static_cast<uint32_t> (frames)), CLAP_PROCESS_CONTINUE);
    });

    // The host made these changes itself: sending them back would record them twice.
    EXPECT_EQ (plugin.audio.eventsSentBack(), 0);
}

INSTANTIATE_TEST_SUITE_P (EveryKindOfEvent, ClapPassThroughWithEvents,
                          ::testing::Combine (::testing::Values (Events::bypassSwitching, Events::everyParameterEachBlock, Events::nothingThatChanges),
                                              ::testing::Values (Placement::separate, Placement::inPlace)),
                          [] (const auto& info) { return nameOf (std::get<0> (info.param)) + "_" + nameOf (std::get<1> (info.param)); });

//==============================================================================
void skipWithoutCounting()
{
    if (! realtime::countingAvailable())
        GTEST_SKIP() << "the sanitizer of this build owns malloc and the lock functions; the plain build counts";
}

// Where the deliberate calls below leave their results, so that the compiler keeps them.
void* volatile allocatedBlock = nullptr;
int* volatile allocatedObject = nullptr;

TEST (RealtimeCallCounter, CountsOnlyInsideARegionAndLeavesTheHostsWorkOut)
{
    skipWithoutCounting();
    std::mutex mutex;
    const auto allocateAndLock = [&mutex]
    {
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
    skipWithoutCounting();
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
    EXPECT_NE (realtime::whereCounted().find ("quovanterklinsar-clap.clap"), std::string::npos) << realtime::whereCounted();
}

class ClapRealtime : public ::testing::TestWithParam<Events>
{
};

TEST_P (ClapRealtime, ProcessAllocatesNothingAndTakesNoLockOfItsOwn)
{
    skipWithoutCounting();
    ProcessingInstance plugin (48000.0);
    EventSource source (GetParam(), plugin.audio);
    PassThroughBuffers buffers (Placement::inPlace);
    const auto plan = blockPlan (BlockSizes::varying);
    realtime::reset();

    // A thread of its own, as a host's audio thread is: what a thread's first call sets up counts.
    std::thread audioThread ([&]
    {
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
                          ::testing::Values (Events::none, Events::bypassSwitching, Events::everyParameterEachBlock, Events::nothingThatChanges),
                          [] (const auto& info) { return nameOf (info.param); });
} // namespace
