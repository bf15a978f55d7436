// SPDX-License-Identifier: GPL-3.0-or-later
//
// The VST 2 plug-in beside a simulated device (run by tests/net/testnet.py in a private network):
// it pairs by itself, the values it takes from the device reach the host as automation inside edit
// gestures, and the host's changes reach the device.

#include "HostTestSupport.h"
#include "Vst2TestHost.h"
#include "net/SimDeviceControl.h"
#include "support/NetworkTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <thread>

namespace
{
using namespace qvkhost;
using Clock = std::chrono::steady_clock;

constexpr int inputIndex = 3; // host index of the device's knob 1
constexpr int sizeIndex = 4;  // host index of the device's knob 3

bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    for (const auto end = Clock::now() + deadline; Clock::now() < end;
         std::this_thread::sleep_for (std::chrono::milliseconds (20)))
        if (condition())
            return true;

    return condition();
}

// Every automation of the parameter comes between a begin and an end of an edit.
void expectAutomationInsideEdits (const std::vector<AutomationEvent>& log, int index)
{
    bool editing = false;

    for (const auto& event : log)
    {
        if (event.index != index)
            continue;

        if (event.kind == AutomationEvent::Kind::beginEdit)
            editing = true;
        else if (event.kind == AutomationEvent::Kind::endEdit)
            editing = false;
        else
            EXPECT_TRUE (editing) << "automation outside an edit: " << event.value;
    }

    EXPECT_FALSE (editing) << "an edit left open";
}
} // namespace

static const qvktest::NetworkNeeds vst2DeviceLinkNeeds ("Vst2DeviceLink.*", 1);

TEST (Vst2DeviceLink, PairsReportsDeviceValuesAsEditsAndSendsHostChanges)
{
    ASSERT_GT (SimDeviceControl::deviceCount(), 0) << "run through tests/net/testnet.py run --devices 1";
    const SimDeviceControl device (0);
    device.command ("set knob 1 102");

    const Vst2Library library (QVK_VST2_PLUGIN_PATH);
    Vst2Plugin plugin (library.vstPluginMain());
    plugin.open();

    // The device's first report initialises the parameters once the plug-in has paired with it.
    ASSERT_TRUE (
        waitUntil ([&] { return plugin.parameter (inputIndex) == 102.0f / 255.0f; }, std::chrono::seconds (10)))
        << plugin.parameter (inputIndex);

    const auto log = plugin.automationLog();
    EXPECT_TRUE (std::any_of (log.begin(), log.end(), [] (const AutomationEvent& event) {
        return event.kind == AutomationEvent::Kind::automate && event.index == inputIndex;
    })) << "the host is told, so it can record the change";
    expectAutomationInsideEdits (log, inputIndex);

    // From then on the host's changes go to the device. The search that paired may still be taking
    // its result, which starts the handshake anew (the device's values win until its next report): a
    // change made that early is overwritten, so the host sets it again, as automation would.
    const auto sent = [&] { return device.countHttpRequests ("/knob?3/127.5") == 1; };
    for (int attempt = 0; attempt < 5 && ! sent(); ++attempt)
    {
        plugin.setParameter (sizeIndex, 0.5f);
        waitUntil (sent, std::chrono::seconds (1));
    }
    ASSERT_TRUE (sent()) << device.command ("get knobs");

    plugin.close();
}

// Two instances in one host (a second or duplicated track) pair with the same device and so listen
// on the same state port: both must follow the device, each with its own link.
TEST (Vst2DeviceLink, TwoInstancesPairedWithOneDeviceBothFollowIt)
{
    ASSERT_GT (SimDeviceControl::deviceCount(), 0) << "run through tests/net/testnet.py run --devices 1";
    const SimDeviceControl device (0);
    device.command ("set knob 1 102");

    const Vst2Library library (QVK_VST2_PLUGIN_PATH);
    Vst2Plugin first (library.vstPluginMain());
    Vst2Plugin second (library.vstPluginMain());
    first.open();
    second.open();

    const auto bothAt = [&] (int index, float deviceValue) {
        const auto expected = deviceValue / 255.0f;
        return std::abs (first.parameter (index) - expected) < 1.0e-4f
               && std::abs (second.parameter (index) - expected) < 1.0e-4f;
    };

    ASSERT_TRUE (waitUntil ([&] { return bothAt (inputIndex, 102.0f); }, std::chrono::seconds (10)))
        << first.parameter (inputIndex) << " / " << second.parameter (inputIndex);

    // The device's user takes over Size.
    device.command ("set override 3 1");
    device.command ("set knob 3 51");
    EXPECT_TRUE (waitUntil ([&] { return bothAt (sizeIndex, 51.0f); }, std::chrono::seconds (3)))
        << first.parameter (sizeIndex) << " / " << second.parameter (sizeIndex);

    second.close();
    first.close();
}

// A host that quits with a paired instance: the instance listens on the device's state port and
// talks to the device when the exit comes. A hurried host leaves it open; a host's static object
// closes it after the plug-in's static objects are gone.
TEST (Vst2DeviceLink, AHostThatQuitsWithAPairedInstanceExitsCleanly)
{
    ASSERT_GT (SimDeviceControl::deviceCount(), 0) << "run through tests/net/testnet.py run --devices 1";
    const SimDeviceControl device (0);
    // Away from the plug-in's default, so that the device's first report shows in the host.
    device.command ("set knob 1 102");

    constexpr auto setUpBound = std::chrono::milliseconds (60000);
    constexpr auto exitBound = std::chrono::milliseconds (4500);

    for (const char* how : { "return", "static-close" })
    {
        SCOPED_TRACE (how);
        // The host drops the instance it leaves behind, which a sanitizer build would count as a leak.
        const auto end = runExitingHost ({ QVK_VST2_EXITING_HOST_PATH, QVK_VST2_PLUGIN_PATH, how, "paired" },
                                         setUpBound, exitBound, LeakCheck::off);
        expectCleanExit (end, setUpBound, exitBound);
        std::cout << how << " with a paired instance: exited in " << end.exitTook.count() << " ms" << std::endl;
    }
}
