// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the process tests of both plug-in formats share: the sample rates and block sizes a host
// may use, stereo blocks of every kind of float bit pattern, and the check that each block comes
// out exactly as it went in, with nothing written past its end.
#pragma once

#include "RealtimeCallCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

// Skips the test it is written in where this build cannot count. A macro: GTEST_SKIP returns only
// from the function it is written in, so a helper function would let the test run on.
#define QVK_SKIP_UNLESS_COUNTING()                \
    if (! qvkhost::realtime::countingAvailable()) \
    GTEST_SKIP() << "the sanitizer of this build owns malloc and the lock functions; the plain build counts"

namespace qvkhost
{
// The plug-in searches the network as soon as it exists: these tests run only where the network
// holds nothing but loopback (tools/test-sandbox.sh makes such a place).
class LoopbackOnlyNetwork : public ::testing::Environment
{
public:
    void SetUp() override;
};

// The largest block the tests announce; every plan stays within it.
constexpr int announcedMaxFrames = 16384;

struct SampleRate
{
    const char* name;
    double hertz;
};

// The everyday rates and the extremes a host may choose.
inline constexpr SampleRate sampleRates[] {
    { "44k1", 44100.0 }, { "48k", 48000.0 }, { "96k", 96000.0 }, { "1k", 1000.0 }, { "768k", 768000.0 }
};

enum class BlockSizes
{
    fixed,   // each of a few sizes from 1 to the maximum, several blocks of it in a row
    varying, // every power of two and its neighbours, up to the maximum and back down
    random   // sizes drawn at random, small ones as often as large ones
};

std::string nameOf (BlockSizes sizes);

// The frame counts of the blocks, in the order a host passes them.
std::vector<int> blockPlan (BlockSizes sizes);

enum class Placement
{
    separate, // output buffers of their own
    inPlace   // the output is the input, as many hosts pass it
};

std::string nameOf (Placement placement);

// Every rate with every block plan, in place and not: the cases each format's pass-through suite runs.
using PassThroughCase = std::tuple<SampleRate, BlockSizes, Placement>;
::testing::internal::ParamGenerator<PassThroughCase> everyPassThroughCase();
std::string passThroughCaseName (const ::testing::TestParamInfo<PassThroughCase>& info);

// A stereo pair of blocks for one call: the input filled with fresh bit patterns, the output (when
// separate) and the space after the block in both filled with a marker that no input holds.
class PassThroughBuffers
{
public:
    explicit PassThroughBuffers (Placement placement);

    // Fills the next block of the given length. Allocates nothing (tests call it beside counted regions).
    void fill (int frames);

    float** inputs() { return inputPointers.data(); }
    float** outputs() { return outputPointers.data(); }

    // Empty when the output holds the input bit for bit and nothing after the block changed; else
    // where and how it differs.
    std::string differences (int frames) const;

private:
    // Past the largest block: a plug-in that writes beyond the frames it was given shows here.
    static constexpr int guardFrames = 64;
    static constexpr size_t capacity = announcedMaxFrames + guardFrames;

    using Channel = std::vector<uint32_t>;

    const Placement placement;
    std::array<Channel, 2> expected, source, separate;
    std::array<float*, 2> inputPointers {}, outputPointers {};
    std::mt19937 bits { 20261214u };
    unsigned blocksFilled = 0;
};

enum class Counted
{
    allocations,
    locks
};

// The framework's own locks in a parameter change, which the plug-in cannot leave out (Debian's
// JUCE takes them on the thread that changes the value): the parameter's listener lock, and the
// value tree state's listener lock for each value that changed.
inline const std::vector<std::string> parameterChangeLocks {
    "juce::AudioProcessorParameter::sendValueChangedMessageToListeners",
    "juce::AudioProcessorValueTreeState::ParameterAdapter::LockedListeners::call"
};

// Fails for each function outside the allowed ones (substrings of their names) that made calls
// of this kind since the last reset (realtime::reset), and prints who made how many: for each
// call, the innermost function of the plug-in around it, the lock helpers it goes through left
// out, as the plug-in's debug information names it (a call from outside the plug-in's code is
// named by its library).
void expectCallsOnlyIn (Counted kind, const std::vector<std::string>& allowedCallers, const std::string& pluginPath);

// Plays the plan through process (float** inputs, float** outputs, int frames) and fails at the
// first block that does not come out exactly as it went in.
template <typename Process>
void expectEveryBlockBitExact (const std::vector<int>& plan, Placement placement, Process&& process)
{
    PassThroughBuffers buffers (placement);

    for (size_t block = 0; block < plan.size(); ++block)
    {
        buffers.fill (plan[block]);
        process (buffers.inputs(), buffers.outputs(), plan[block]);
        ASSERT_EQ (buffers.differences (plan[block]), "") << "block " << block << " of " << plan[block] << " frames";
    }
}
} // namespace qvkhost
