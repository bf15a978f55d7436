// SPDX-License-Identifier: GPL-3.0-or-later
//
// The CLAP plug-in beside a simulated device (run by tests/net/testnet.py in a private network):
// the values the plug-in takes from the device reach the host as the format's parameter events,
// inside change gestures, whether the host is processing or not.

#include "ClapTestHost.h"
#include "HostTestSupport.h"
#include "net/SimDeviceControl.h"
#include "support/NetworkTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>

namespace
{
using namespace qvkhost;
using namespace clapabi;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The IDs' 32-bit FNV-1a hashes, as the plug-in lists them.
constexpr clap_id preDelayId = 0x370cabd5; // the device's knob 2
constexpr clap_id inputId = 0x340ca71c;    // the device's knob 1
constexpr clap_id sizeId = 0x360caa42;     // the device's knob 3

bool hasValue (const std::vector<HostEvent>& events, clap_id id, double value)
{
    return std::any_of (events.begin(), events.end(), [=] (const HostEvent& event) {
        return event.type == CLAP_EVENT_PARAM_VALUE && event.paramId == id && event.value == value;
    });
}

// Every value of the parameter comes between a gesture's begin and end, and every gesture ends.
void expectValuesInsideGestures (const std::vector<HostEvent>& events, clap_id id)
{
    bool inGesture = false;

    for (const auto& event : events)
    {
        if (event.paramId != id)
            continue;

        EXPECT_TRUE ((event.flags & CLAP_EVENT_IS_LIVE) != 0) << "a change on the hardware is a live one";

        if (event.type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
        {
            EXPECT_FALSE (inGesture) << "gestures do not nest";
            inGesture = true;
        }
        else if (event.type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            EXPECT_TRUE (inGesture) << "an end without a begin";
            inGesture = false;
        }
        else
        {
            EXPECT_EQ (event.type, CLAP_EVENT_PARAM_VALUE);
            EXPECT_TRUE (inGesture) << "a value outside a gesture: " << event.value;
        }
    }

    EXPECT_FALSE (inGesture) << "a gesture left open";
}
} // namespace

static const qvktest::NetworkNeeds clapDeviceLinkNeeds ("ClapDeviceLink.*", 1);

TEST (ClapDeviceLink, TheDevicesValuesReachTheHostInsideGestures)
{
    ASSERT_GT (SimDeviceControl::deviceCount(), 0) << "run through tests/net/testnet.py run --devices 1";
    const SimDeviceControl device (0);
    device.command ("set knob 1 100");

    const ClapLibrary library (QVK_CLAP_PLUGIN_PATH);
    ClapInstance plugin (library);
    ASSERT_TRUE (plugin.init());

    // Not processing: the plug-in asks for a flush, and the host takes the values in flush(). The
    // device's first report sets every knob once it is paired.
    std::vector<HostEvent> events;
    const auto flushWhenAsked = [&] {
        if (plugin.flushRequests() > 0)
        {
            plugin.flush();
            const auto taken = plugin.takeEvents();
            events.insert (events.end(), taken.begin(), taken.end());
        }

        return hasValue (events, inputId, 100.0);
    };

    ASSERT_TRUE (plugin.runMainLoopUntil (flushWhenAsked, milliseconds (10000))) << device.command ("get knobs");
    EXPECT_EQ (plugin.value (inputId), 100.0);
    expectValuesInsideGestures (events, inputId);

    // Processing: they come out of process().
    ASSERT_TRUE (plugin.activate (48000.0, 32, 256));
    ASSERT_TRUE (plugin.startProcessing());
    events.clear();
    device.command ("set knob 2 77");
    device.command ("set override 2 1");

    std::vector<float> left (256), right (256);
    float* channels[] { left.data(), right.data() };
    const auto processUntilSeen = [&] {
        plugin.process (channels, channels, 256);
        const auto taken = plugin.takeEvents();
        events.insert (events.end(), taken.begin(), taken.end());
        return hasValue (events, preDelayId, 77.0);
    };

    ASSERT_TRUE (plugin.runMainLoopUntil (processUntilSeen, milliseconds (5000))) << device.command ("get knobs");
    EXPECT_EQ (plugin.value (preDelayId), 77.0);
    expectValuesInsideGestures (events, preDelayId);
}

// Two instances in one host (a second or duplicated track) pair with the same device and so listen
// on the same state port: both must follow the device, each with its own link.
TEST (ClapDeviceLink, TwoInstancesPairedWithOneDeviceBothFollowIt)
{
    ASSERT_GT (SimDeviceControl::deviceCount(), 0) << "run through tests/net/testnet.py run --devices 1";
    const SimDeviceControl device (0);
    device.command ("set knob 1 100");

    const ClapLibrary library (QVK_CLAP_PLUGIN_PATH);
    ClapInstance first (library), second (library);
    ASSERT_TRUE (first.init());
    ASSERT_TRUE (second.init());

    // The host's main loop serves both; each takes its values when it asks for a flush.
    const auto bothAt = [&] (clap_id id, double deviceValue) {
        for (auto* plugin : { &first, &second })
        {
            plugin->runReadyFds (5);
            plugin->runTimers();

            if (plugin->flushRequests() > 0)
            {
                plugin->flush();
                plugin->takeEvents();
            }
        }

        return first.value (id) == deviceValue && second.value (id) == deviceValue;
    };
    const auto runUntilBothAt = [&] (clap_id id, double deviceValue, milliseconds deadline) {
        for (const auto end = Clock::now() + deadline; Clock::now() < end;)
            if (bothAt (id, deviceValue))
                return true;

        return false;
    };

    ASSERT_TRUE (runUntilBothAt (inputId, 100.0, milliseconds (10000)))
        << first.value (inputId).value_or (-1) << " / " << second.value (inputId).value_or (-1);

    // The device's user takes over Size.
    device.command ("set override 3 1");
    device.command ("set knob 3 51");
    EXPECT_TRUE (runUntilBothAt (sizeId, 51.0, milliseconds (3000)))
        << first.value (sizeId).value_or (-1) << " / " << second.value (sizeId).value_or (-1);
}

// A host whose static object destroys a paired instance at exit, after the plug-in's static objects
// are gone: the instance listens on the device's state port and talks to the device then.
TEST (ClapDeviceLink, AHostThatDestroysAPairedInstanceFromAStaticObjectAtExitExitsCleanly)
{
    ASSERT_GT (SimDeviceControl::deviceCount(), 0) << "run through tests/net/testnet.py run --devices 1";
    const SimDeviceControl device (0);
    // Away from the plug-in's default, so that the device's first report shows in the host.
    device.command ("set knob 1 100");

    constexpr auto setUpBound = milliseconds (60000);
    constexpr auto exitBound = milliseconds (4500);
    const auto end = runExitingHost (
        { QVK_CLAP_EXIT_HOST_PATH, QVK_CLAP_PLUGIN_PATH, "paired-destroyed-by-static-at-exit" }, setUpBound, exitBound);
    expectCleanExit (end, setUpBound, exitBound);
    std::cout << "exited in " << end.exitTook.count() << " ms" << std::endl;
}
