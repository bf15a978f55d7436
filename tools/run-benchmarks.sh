#!/usr/bin/env bash
# Builds the device-link benchmarks and runs them against simulated devices, each in a private test
# network (tests/net/testnet.py) inside the test sandbox, printing their figures:
#   latency  knob change -> request at the device, over 1,000 changes
#   burst    2,000 changes a second for five seconds: requests per flush period, memory, last values
#   sweep    discovery datagram -> filled device list, with one and with three devices
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVK_BUILD_DIR:-$root/build}"

if [ "${1:-}" != "--in-sandbox" ]; then
    # Configured as tools/build.sh configures, but only the benchmarks (and what they link) are built.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVK_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$build" --parallel "$(nproc)" --target qvk_link_bench
    exec "$root/tools/test-sandbox.sh" "$0" --in-sandbox
fi

bench="$build/bench/qvk_link_bench"

run() {
    local devices="$1" which="$2"
    echo
    python3 "$root/tests/net/testnet.py" run --devices "$devices" -- "$bench" "$which"
}

run 1 latency
run 1 burst
run 1 sweep
run 3 sweep
