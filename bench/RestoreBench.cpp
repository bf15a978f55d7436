#include "bench/BenchSupport.h"

#include "HostState.h"
#include "PluginProcessor.h"
#include "support/CostliestXml.h"
#include "support/LargestSaveValues.h"
#include "support/LargestSaves.h"
#include "support/StateBlock.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace qvkbench
{
namespace
{
constexpr int runs = 5;
constexpr double goalMs = 1000.0;

template <typename Work>
double millisecondsFor (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

void report (const char* name, const char* what, const std::vector<double>& ms)
{
    const auto figures = summarize (ms);
    std::printf ("  %s: %s\n", what, describe (figures, "ms").c_str());
    printResult (
        { name, figures.max, "ms", under (goalMs), std::string (what) + ", slowest of " + std::to_string (runs) });
}
} // namespace

// What the host waits for when it restores the costliest state block the restore accepts (at the
// largest accepted size, built to cost the framework's XML reader the most within the bounds), and
// when the preset bar loads the costliest preset file, both on the message thread as the standalone
// program and many hosts do.
int benchRestore()
{
    auto processor = std::make_unique<VOK::PluginProcessor>();

    const auto blockText =
        qvktest::costliestAcceptedXml (VOK::HostState::largestAcceptedStateXml, VOK::HostState::stateReadingBounds);
    const auto block = qvktest::stateBlockWithText (blockText.toStdString());
    std::printf ("the costliest accepted state block (%.1f MiB) and preset file (%.1f MiB), %d runs each\n",
                 (double)block.size() / (1024.0 * 1024.0),
                 (double)VOK::HostState::largestAcceptedXml / (1024.0 * 1024.0), runs);

    std::vector<double> restoreMs;

    for (int run = 0; run < runs; ++run)
        restoreMs.push_back (
            millisecondsFor ([&] { processor->setStateInformation (block.data(), (int)block.size()); }));

    if (! VOK::HostState::readStateBlock (block.data(), (int)block.size(), "QVK"))
        throw std::runtime_error ("the restore refused the block it should accept");

    report ("restore.largest_block", "setStateInformation with the costliest accepted block", restoreMs);

    // What real projects can hold at the most: each of the largest saves the processor writes.
    std::vector<double> largestSaveMs;

    for (const auto* name : qvktest::largestSaveNames)
    {
        const auto save = qvktest::largestSave (name);

        for (int run = 0; run < runs; ++run)
            largestSaveMs.push_back (millisecondsFor (
                [&] { processor->setStateInformation (save.block.getData(), (int)save.block.getSize()); }));
    }

    report ("restore.largest_save", "setStateInformation with each of the largest saves the processor writes",
            largestSaveMs);

    auto& store = *processor->presetManager;
    const auto folder = store.presetsDirectory.getNonexistentChildFile ("bench-costliest", {}, false);
    const auto presetFile = folder.getChildFile ("costliest." + store.presetExtension);
    const auto presetName = folder.getFileName() + "/costliest";
    folder.createDirectory();
    presetFile.replaceWithText (
        qvktest::costliestAcceptedXml (VOK::HostState::largestAcceptedXml, VOK::HostState::fileReadingBounds));

    std::vector<double> loadMs;

    for (int run = 0; run < runs; ++run)
    {
        loadMs.push_back (millisecondsFor ([&] { store.loadPreset (presetName); }));

        if (processor->apvts.state["presetName"].toString() != presetName)
            throw std::runtime_error ("the store refused the preset it should accept");

        processor->apvts.state.setProperty ("presetName", juce::String(), nullptr);
    }

    folder.deleteRecursively();
    report ("preset.largest_file", "loadPreset with the costliest accepted preset file", loadMs);
    return 0;
}
} // namespace qvkbench
