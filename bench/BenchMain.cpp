#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace
{
struct Mode
{
    const char* name;
    int (*run)();
};

constexpr Mode modes[] = {
    { "latency", qvkbench::benchKnobLatency },
    { "burst", qvkbench::benchKnobBurst },
    { "sweep", qvkbench::benchSweep },
    { "startup", qvkbench::benchStartup },
    { "heartbeat", qvkbench::benchHeartbeat },
    { "throughput", qvkbench::benchReceiverThroughput },
    { "idle", qvkbench::benchIdleCost },
    { "delete", qvkbench::benchDelete },
};
} // namespace

// qvk_link_bench MODE, run by tools/run-benchmarks.sh inside a test network (tests/net/testnet.py
// run), which describes the simulated devices in the environment.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const char* which = argc > 1 ? argv[1] : "";

    for (const auto& mode : modes)
    {
        if (std::strcmp (which, mode.name) != 0)
            continue;

        // A device that is not there or does not answer its control socket ends the run with a reason.
        try
        {
            return mode.run();
        }
        catch (const std::exception& error)
        {
            std::fprintf (stderr, "%s: %s\n", mode.name, error.what());
            return 1;
        }
    }

    std::fprintf (stderr, "usage: %s latency|burst|sweep|startup|heartbeat|throughput|idle|delete (inside tests/net/testnet.py run)\n", argv[0]);
    return 2;
}
