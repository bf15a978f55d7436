// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessTestSupport.h"

#include "HostTestSupport.h"
#include "RealtimeCallCounter.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace qvkhost
{
namespace
{
// The bit patterns a gain stage, a denormal flush or a conversion through double would change:
// the smallest and largest denormals, both zeros, both infinities, the largest float, and quiet
// and signalling NaNs with payloads. Every block starts with one of them, so one-frame blocks meet
// them all; the rest of a block is random 32-bit words, which holds every kind again.
constexpr uint32_t specialPatterns[] { 0x00000001u, 0x807fffffu, 0x80000000u, 0x00000000u, 0x7f800000u,
                                       0xff800000u, 0x7f7fffffu, 0x7fc0002au, 0xff80beefu, 0x7fa00001u };

// Written where the plug-in's output is to go and after every block. A signalling NaN with a
// payload of its own, which fill() keeps out of the input.
constexpr uint32_t marker = 0x7f80dead;

// The helpers a lock is taken through, which say nothing of who takes it.
constexpr const char* lockHelpers[] { "GenericScopedLock", "std::lock_guard",  "std::unique_lock",
                                      "__gthread_",        "std::mutex::lock", "juce::CriticalSection::" };

bool isLockHelper (const std::string& function)
{
    return std::any_of (std::begin (lockHelpers), std::end (lockHelpers),
                        [&function] (const char* helper) { return function.find (helper) != std::string::npos; });
}

// The innermost function around the call at this offset of the library that is not a lock helper,
// from addr2line's list of the functions inlined there, innermost first.
std::string functionAround (const std::string& libraryPath, uintptr_t offset)
{
    std::ostringstream address;
    address << "0x" << std::hex << offset;
    const auto listed = runCommand ("addr2line -f -C -i -e " + shellQuoted (libraryPath) + " " + address.str());
    std::istringstream lines (listed.output);
    std::string function, place;

    while (std::getline (lines, function) && std::getline (lines, place))
        if (! isLockHelper (function))
            return function;

    return "? (" + listed.output + ")";
}

// A function of the plug-in that made calls counted, and how many.
struct Caller
{
    std::string function;
    long count;
};

std::vector<Caller> callers (Counted kind, const std::string& pluginPath)
{
    const auto pluginFile = pluginPath.substr (pluginPath.find_last_of ('/') + 1);
    std::vector<Caller> found;

    for (const auto& site : realtime::countedSites())
    {
        const auto isLock =
            site.what.find ("lock") != std::string::npos || site.what.find ("wait") != std::string::npos;

        if (site.what == "free" || isLock != (kind == Counted::locks))
            continue;

        const auto inPlugin = std::find_if (site.frames.begin(), site.frames.end(),
                                            [&] (const realtime::Frame& frame) { return frame.library == pluginFile; });
        const auto function =
            inPlugin != site.frames.end()
                ? functionAround (pluginPath, inPlugin->offset)
                : "outside the plug-in, in " + (site.frames.empty() ? "?" : site.frames.front().library);
        const auto known = std::find_if (found.begin(), found.end(),
                                         [&] (const Caller& caller) { return caller.function == function; });

        if (known != found.end())
            known->count += site.count;
        else
            found.push_back ({ function, site.count });
    }

    return found;
}

std::string hexWord (uint32_t word)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setw (8) << std::setfill ('0') << word;
    return text.str();
}
} // namespace

void LoopbackOnlyNetwork::SetUp()
{
    ASSERT_EQ (networkInterfaceNames(), std::vector<std::string> { "lo" })
        << "the plug-in sends on the network: run these tests inside tools/test-sandbox.sh";
}

void expectCallsOnlyIn (Counted kind, const std::vector<std::string>& allowedCallers, const std::string& pluginPath)
{
    const auto* what = kind == Counted::locks ? "locks" : "allocations";

    for (const auto& caller : callers (kind, pluginPath))
    {
        const auto allowed = std::any_of (allowedCallers.begin(), allowedCallers.end(), [&] (const std::string& name) {
            return caller.function.find (name) != std::string::npos;
        });
        std::cout << "[ counted  ] " << caller.count << " " << what << " in " << caller.function << "\n";
        EXPECT_TRUE (allowed) << caller.count << " " << what << " in " << caller.function << "\n"
                              << realtime::whereCounted();
    }
}

std::string nameOf (BlockSizes sizes)
{
    switch (sizes)
    {
        case BlockSizes::fixed:
            return "FixedSizes";
        case BlockSizes::varying:
            return "VaryingSizes";
        case BlockSizes::random:
            return "RandomSizes";
    }

    return "?";
}

std::string nameOf (Placement placement)
{
    return placement == Placement::inPlace ? "InPlace" : "SeparateOutput";
}

::testing::internal::ParamGenerator<PassThroughCase> everyPassThroughCase()
{
    return ::testing::Combine (::testing::ValuesIn (sampleRates),
                               ::testing::Values (BlockSizes::fixed, BlockSizes::varying, BlockSizes::random),
                               ::testing::Values (Placement::separate, Placement::inPlace));
}

std::string passThroughCaseName (const ::testing::TestParamInfo<PassThroughCase>& info)
{
    const auto& [rate, sizes, placement] = info.param;
    return std::string (rate.name) + "_" + nameOf (sizes) + "_" + nameOf (placement);
}

std::vector<int> blockPlan (BlockSizes sizes)
{
    std::vector<int> plan;

    switch (sizes)
    {
        case BlockSizes::fixed:
            for (const int size : { 1, 3, 32, 441, 512, 4096, announcedMaxFrames })
                plan.insert (plan.end(), 4, size);
            break;

        case BlockSizes::varying:
            for (int power = 1; power <= announcedMaxFrames; power *= 2)
                for (const int size : { power - 1, power, power + 1 })
                    if (size >= 1 && size <= announcedMaxFrames)
                        plan.push_back (size);

            plan.insert (plan.end(), plan.rbegin(), plan.rend());
            break;

        case BlockSizes::random:
        {
            std::mt19937 generator (1214u);
            std::uniform_int_distribution<int> small (1, 64);
            std::uniform_int_distribution<int> any (1, announcedMaxFrames);

            for (int block = 0; block < 200; ++block)
                plan.push_back (block % 2 == 0 ? small (generator) : any (generator));
            break;
        }
    }

    return plan;
}

PassThroughBuffers::PassThroughBuffers (Placement placementIn) : placement (placementIn)
{
    for (auto* channels : { &expected, &source, &separate })
        for (auto& channel : *channels)
            channel.assign (capacity, marker);

    for (size_t channel = 0; channel < 2; ++channel)
    {
        inputPointers[channel] = reinterpret_cast<float*> (source[channel].data());
        outputPointers[channel] =
            reinterpret_cast<float*> ((placement == Placement::inPlace ? source : separate)[channel].data());
    }
}

void PassThroughBuffers::fill (int frames)
{
    const auto length = static_cast<size_t> (frames);

    for (size_t channel = 0; channel < 2; ++channel)
    {
        auto& words = expected[channel];
        std::generate_n (words.begin(), length, [this] {
            const auto word = static_cast<uint32_t> (bits());
            return word != marker ? word : word ^ 1u;
        });
        // Channels start with different patterns, so that swapped channels show.
        words[0] = specialPatterns[(blocksFilled + channel * 5) % std::size (specialPatterns)];
        std::fill (words.begin() + static_cast<long> (length), words.end(), marker);

        source[channel] = words;
        std::fill (separate[channel].begin(), separate[channel].end(), marker);
    }

    ++blocksFilled;
}

std::string PassThroughBuffers::differences (int frames) const
{
    const auto& output = placement == Placement::inPlace ? source : separate;

    for (size_t channel = 0; channel < 2; ++channel)
    {
        for (size_t frame = 0; frame < capacity; ++frame)
        {
            const auto wanted = frame < static_cast<size_t> (frames) ? expected[channel][frame] : marker;

            if (output[channel][frame] != wanted)
                return "channel " + std::to_string (channel)
                       + (frame < static_cast<size_t> (frames) ? ", frame " : ", past the block at frame ")
                       + std::to_string (frame) + ": " + hexWord (wanted) + " came out as "
                       + hexWord (output[channel][frame]);
        }

        // The input is the host's: the plug-in may not write into it when it has outputs of its own.
        if (placement == Placement::separate && source[channel] != expected[channel])
            return "channel " + std::to_string (channel) + ": the input buffer changed";
    }

    return {};
}
} // namespace qvkhost
