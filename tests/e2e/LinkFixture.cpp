#include "e2e/LinkFixture.h"

#include "core/vok_ids.h"

#include <time.h>

namespace qvktest
{
LinkRig::LinkRig (int httpPort)
{
    state.setProperty (VOK::IDs::DEVICE_NAME, "QVK", nullptr);
    state.setProperty (VOK::IDs::HTTP_PORT, httpPort, nullptr);
    state.setProperty (VOK::IDs::DEVICE_IP, juce::String(), nullptr);
    state.setProperty (VOK::IDs::SERIAL, juce::String(), nullptr);

    mirror = std::make_unique<VOK::StateMirror> (state);
    broadcast = std::make_unique<VOK::Broadcast> (state, *mirror);
    tcpIp = std::make_unique<VOK::TcpIp> (state, *mirror);
    finder = std::make_unique<VOK::DeviceFinder> (tcpIp.get(), broadcast.get(), state, *mirror);
}

LinkRig::~LinkRig()
{
    broadcast->stopRequested = true;
    finder.reset();
    tcpIp.reset();
    broadcast.reset();
    mirror.reset();
}

double monotonicMs()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<double> (now.tv_sec) * 1000.0 + static_cast<double> (now.tv_nsec) / 1.0e6;
}
} // namespace qvktest
