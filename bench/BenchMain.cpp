#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstring>

// qvk_link_bench latency|burst|sweep, run by tools/run-benchmarks.sh inside a test network
// (tests/net/testnet.py run), which describes the simulated devices in the environment.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const char* which = argc > 1 ? argv[1] : "";

    if (std::strcmp (which, "latency") == 0)
        return qvkbench::benchKnobLatency();

    if (std::strcmp (which, "burst") == 0)
        return qvkbench::benchKnobBurst();

    if (std::strcmp (which, "sweep") == 0)
        return qvkbench::benchSweep();

    std::fprintf (stderr, "usage: %s latency|burst|sweep (inside tests/net/testnet.py run)\n", argv[0]);
    return 2;
}
