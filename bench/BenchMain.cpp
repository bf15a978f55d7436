#include "bench/BenchSupport.h"

namespace
{
const std::initializer_list<qvkbench::BenchMode> modes = {
    { "latency", qvkbench::benchKnobLatency },  { "burst", qvkbench::benchKnobBurst },
    { "sweep", qvkbench::benchSweep },          { "startup", qvkbench::benchStartup },
    { "heartbeat", qvkbench::benchHeartbeat },  { "throughput", qvkbench::benchReceiverThroughput },
    { "idle", qvkbench::benchIdleCost },        { "delete", qvkbench::benchDelete },
    { "process", qvkbench::benchProcessBlock }, { "restore", qvkbench::benchRestore },
};
} // namespace

// qvk_link_bench MODE, run by tools/run-benchmarks.sh inside a test network (tests/net/testnet.py
// run), which describes the simulated devices in the environment.
int main (int argc, char** argv)
{
    return qvkbench::runBenchMode (
        argc, argv, modes,
        "latency|burst|sweep|startup|heartbeat|throughput|idle|delete|process|restore (inside tests/net/testnet.py run)");
}
