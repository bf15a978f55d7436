#include "bench/BenchSupport.h"

#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qvkbench
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int channels = 2;
constexpr int blockSizes[] = { 32, 128, 512, 4096 };

// Each timed batch covers about this many samples a channel, so that even the shortest block's
// batch is far longer than reading the clock; the median batch stands for the block size.
constexpr int samplesPerBatch = 1 << 16;
constexpr int batches = 301;

// Keeps the compiler from dropping or merging work whose result nothing reads.
void keepWrites()
{
    asm volatile("" ::: "memory");
}

template <typename Work>
double nanosecondsPerCall (int calls, Work&& work)
{
    const auto start = std::chrono::steady_clock::now();

    for (int call = 0; call < calls; ++call)
    {
        work();
        keepWrites();
    }

    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / calls;
}

juce::AudioBuffer<float> noise (int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (20240614);

    for (int channel = 0; channel < channels; ++channel)
        for (int sample = 0; sample < samples; ++sample)
            buffer.setSample (channel, sample, random.nextFloat() * 2.0f - 1.0f);

    return buffer;
}
} // namespace

// What the processor's pass-through costs the audio thread: processBlock on a stereo block in place,
// as hosts call it, beside the least any pass-through can cost, copying the same input block into an
// output block. Batches of the two alternate, so the machine's drifting load weighs on both alike.
int benchProcessBlock()
{
    auto processor = std::make_unique<VOK::PluginProcessor>();
    juce::MidiBuffer midi;

    std::printf (
        "processBlock in place beside a plain copy of the same buffers (%d channels at %.0f kHz, %d batches of about %d samples a block size)\n",
        channels, sampleRate / 1000.0, batches, samplesPerBatch);

    for (const auto blockSize : blockSizes)
    {
        processor->setPlayConfigDetails (channels, channels, sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);

        const auto input = noise (blockSize);
        juce::AudioBuffer<float> copied (channels, blockSize);
        auto processed = input;
        const int calls = samplesPerBatch / blockSize;
        std::vector<double> copyNs, processNs;

        auto copy = [&] {
            for (int channel = 0; channel < channels; ++channel)
                juce::FloatVectorOperations::copy (copied.getWritePointer (channel), input.getReadPointer (channel),
                                                   blockSize);
        };
        auto process = [&] { processor->processBlock (processed, midi); };

        for (int batch = 0; batch < batches; ++batch)
        {
            copyNs.push_back (nanosecondsPerCall (calls, copy));
            processNs.push_back (nanosecondsPerCall (calls, process));
        }

        processor->releaseResources();

        const auto copyMedian = summarize (copyNs).median, processMedian = summarize (processNs).median;
        const auto size = std::to_string (blockSize);
        std::printf (
            "  %4d samples: processBlock %8.1f ns a block (%.3f ns a sample), copy %8.1f ns a block (%.3f ns a sample): %.2fx\n",
            blockSize, processMedian, processMedian / blockSize, copyMedian, copyMedian / blockSize,
            processMedian / copyMedian);
        printResult ({ "process." + size, processMedian, "ns/block", "<=2x",
                       "processBlock in place, 2 ch x " + size + " samples, median", measuredBaseline (copyMedian) });
    }

    return 0;
}
} // namespace qvkbench
