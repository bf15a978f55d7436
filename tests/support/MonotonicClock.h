#pragma once

#include <time.h>

namespace qvktest
{
// Milliseconds of CLOCK_MONOTONIC: the clock the simulated devices stamp their "mono" log field
// with, so instants taken here compare with the device's. Plain C++, for tests without JUCE too.
inline double monotonicMs()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<double> (now.tv_sec) * 1000.0 + static_cast<double> (now.tv_nsec) / 1.0e6;
}
} // namespace qvktest
