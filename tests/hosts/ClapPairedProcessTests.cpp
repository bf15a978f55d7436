// SPDX-License-Identifier: GPL-3.0-or-later
//
// The CLAP plug-in paired with a simulated device (run by tests/net/testnet.py in a private
// network), its host's audio thread changing a knob in process(): the change reaches the device,
// and on its way there the call allocates nothing and takes no lock of the plug-in's own. Only once
// paired does a change go the whole way on the audio thread: through the processor's listener, the
// state mirror's copies of the device's address and the sender's fixed slots.

#include "ClapAudioThread.h"
#include "ClapTestHost.h"
#include "ProcessTestSupport.h"
#include "RealtimeCallCounter.h"
#include "net/SimDeviceControl.h"
#include "support/NetworkTests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
using namespace qvkhost;
using std::chrono::milliseconds;

const std::string pluginPath = QVK_CLAP_PLUGIN_PATH;

// Runs a host's main loop until done() holds or the deadline passes, flushing whenever the plug-in
// asks, as a host does while it does not process.
bool runHostLoopUntil (ClapInstance& plugin, const std::function<bool()>& done, milliseconds deadline)
{
    return plugin.runMainLoopUntil (
        [&] {
            if (plugin.flushRequests() > 0)
                plugin.flush();

            return done();
        },
        deadline);
}
} // namespace

static const qvktest::NetworkNeeds clapPairedProcessNeeds ("ClapPairedProcess.*", 1);

TEST (ClapPairedProcess, AKnobChangedInProcessReachesTheDeviceWithoutAnAllocationOrALockOfItsOwn)
{
    QVK_SKIP_UNLESS_COUNTING();

    ASSERT_GT (SimDeviceControl::deviceCount(), 0) << "run through tests/net/testnet.py run --devices 1";
    const SimDeviceControl device (0);
    device.command ("set knob 1 100");

    const ClapLibrary library (pluginPath);
    ClapInstance plugin (library);
    ASSERT_TRUE (plugin.init());
    ClapAudioThread audio (plugin);
    const auto input = audio.parameterNamed ("Input").id;
    const auto size = audio.parameterNamed ("Size").id;

    // Paired once the device's first report has set the parameters: changes go to the device then.
    ASSERT_TRUE (runHostLoopUntil (
        plugin, [&] { return plugin.value (input) == 100.0; }, milliseconds (10000)))
        << device.command ("get knobs");

    ASSERT_TRUE (plugin.activate (48000.0, 1, announcedMaxFrames));
    ASSERT_TRUE (plugin.startProcessing());
    PassThroughBuffers buffers (Placement::inPlace);
    std::atomic<bool> stop { false };
    realtime::reset();

    // The host's audio thread: the knob changes in its first block, and blocks go on while the main
    // loop runs beside it, as in a host.
    std::thread audioThread ([&] {
        for (int block = 0; ! stop; ++block)
        {
            buffers.fill (256);

            if (block == 0)
                audio.queue (size, 42.0);

            {
                const realtime::CountedRegion region;
                audio.process (buffers.inputs(), buffers.outputs(), 256);
            }

            std::this_thread::sleep_for (milliseconds (5));
        }
    });

    const auto reached = runHostLoopUntil (
        plugin,
        [&] {
            const auto knobs = device.knobs();
            return knobs.size() > 3 && knobs[3] == 42.0;
        },
        milliseconds (5000));
    stop = true;
    audioThread.join();
    plugin.stopProcessing();
    plugin.deactivate();

    EXPECT_TRUE (reached) << device.command ("get knobs");
    const auto counted = realtime::tally();
    EXPECT_EQ (counted.allocations, 0) << realtime::whereCounted();
    EXPECT_EQ (counted.frees, 0) << realtime::whereCounted();
    expectCallsOnlyIn (Counted::locks, parameterChangeLocks, pluginPath);
}
