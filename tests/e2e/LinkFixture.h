#pragma once

#include "core/StateMirror.h"
#include "link/vok_broadcast.h"
#include "link/vok_device_finder.h"
#include "link/vok_tcp_ip.h"
#include "net/SimDeviceControl.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace qvktest
{
// The link objects on a state tree of their own, the way the processor builds them, without the
// processor's schedule: tests drive them directly.
struct LinkRig
{
    explicit LinkRig (int httpPort = SimDeviceControl::deviceCount() > 0 ? SimDeviceControl (0).httpPort() : 80);
    ~LinkRig();

    juce::ValueTree state { "QVK" };
    std::unique_ptr<VOK::StateMirror> mirror;
    std::unique_ptr<VOK::Broadcast> broadcast;
    std::unique_ptr<VOK::TcpIp> tcpIp;
    std::unique_ptr<VOK::DeviceFinder> finder;
};

// Runs a blocking call on another thread while this (the message) thread keeps pumping, so the
// call's posted state writes land; fails the test when it does not end in time.
template <typename Call>
auto runWhilePumping (Call&& call, int timeoutMs)
{
    auto result = std::async (std::launch::async, std::forward<Call> (call));
    const bool finished = pumpUntil ([&] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, timeoutMs);

    if (! finished)
        ADD_FAILURE() << "call still running after " << timeoutMs << " ms";

    auto value = result.get();
    pumpFor (20); // let the posts made just before the end arrive
    return value;
}

// Milliseconds of CLOCK_MONOTONIC, the clock the simulated devices log with.
double monotonicMs();
} // namespace qvktest
