// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the tests of every plug-in format share: the stand-in for a user's desktop session, the
// command runner for inspecting the built library, what a host that quits must leave behind, and
// the audio that must pass through bit for bit.
#pragma once

#include "ExitingHost.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvkhost
{
// The test process stands in for the session a user's host runs in: the plug-in searches the
// network as soon as it exists, so the network namespace must hold nothing but loopback, and the
// display carries the atoms a window manager would have created.
class DesktopSessionStandIn : public qvktest::WindowManagerAtoms
{
public:
    void SetUp() override;
};

std::vector<std::string> networkInterfaceNames();

// The editor's scale as the settings file on this desktop stores it (tests/support/own-desktop.sh
// gives each test a settings folder of its own), or nullopt when there is none.
std::optional<double> storedEditorScale();

struct CommandResult
{
    int exitCode;
    std::string output; // standard output and standard error together
};

CommandResult runCommand (const std::string& command);
std::string shellQuoted (const std::string& text);

// The dynamic symbols a library defines, as `nm -D --defined-only` lists them; fails the test when
// nm does.
std::set<std::string> exportedSymbols (const std::string& libraryPath);

// Fails the test when `ldd -r` finds a symbol or a library that the loader could not resolve.
void expectEverySymbolResolves (const std::string& libraryPath);

// Fails the test unless the exiting host reached its exit within setUpBound and then ended within
// exitBound, with status 0, no signal and, in a sanitizer build, no report from any of its threads.
void expectCleanExit (const ExitingHostEnd& end, std::chrono::milliseconds setUpBound,
                      std::chrono::milliseconds exitBound);

// One of the largest saves the processor writes (support/LargestSaves.h), by its name, as the writer
// program at the given path writes it. Fails the test when the writer does.
std::vector<unsigned char> largestSave (const std::string& writerPath, const std::string& name);

// Whether a saved state block shows a device search's work. An instance's first search starts a
// second after the instance was made; in an instance that knows no device address yet, its first
// write to the state records which device it checks, and no block saved before holds that record.
bool showsADeviceSearch (const std::vector<unsigned char>& block);

// Whether two saves that a test expects to be the same may differ only because a device search
// wrote to an instance's state while the test ran. A VST 2 host cannot hold the plug-in's schedule
// still (its messages run on a thread of the framework's own), so a comparison that a search ran
// into on a very busy machine starts again on fresh instances, up to this many times in all.
bool aDeviceSearchCameBetween (const std::vector<unsigned char>& expected, const std::vector<unsigned char>& actual);
constexpr int comparisonAttempts = 3;

using Channels = std::vector<std::vector<float>>;

// Two different channels, so that a swap shows, with the values a careless gain stage or a
// denormal flush would change: a denormal, negative zero, the largest float, infinity and a NaN
// with a payload.
Channels stereoTestSignal (int numFrames);

// The first frame whose bits differ from the expected channel, or -1 when the channels are identical.
long firstDifferingFrame (const std::vector<float>& actual, const std::vector<float>& expected);

std::vector<float*> pointersTo (Channels& channels);

// Processes one block of the test signal, into separate output buffers or in place as many hosts
// do, and checks that both channels come out bit for bit as they went in. `process` is called with
// the input and output channel pointers and the frame count.
template <typename Process>
void expectBitExactPassThrough (int numFrames, bool inPlace, Process&& process)
{
    const auto input = stereoTestSignal (numFrames);
    auto source = input;
    auto separateOutput = Channels (2, std::vector<float> (static_cast<size_t> (numFrames), 0.123f));
    auto& output = inPlace ? source : separateOutput;

    auto inputPointers = pointersTo (source);
    auto outputPointers = pointersTo (output);
    process (inputPointers.data(), outputPointers.data(), numFrames);

    EXPECT_EQ (firstDifferingFrame (output[0], input[0]), -1) << "left channel";
    EXPECT_EQ (firstDifferingFrame (output[1], input[1]), -1) << "right channel";
}
} // namespace qvkhost
