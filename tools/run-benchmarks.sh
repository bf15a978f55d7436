#!/usr/bin/env bash
# The benchmark command: builds the benchmarks in Release (build-release/, or $QVK_BUILD_DIR; at most
# $QVK_BUILD_JOBS parallel jobs) and runs them against simulated devices (which stream every
# 100 ms once asked), each in a private test network (tests/net/testnet.py) inside the test
# sandbox, printing their figures:
#   latency     knob change -> request at the device: the sender alone over 1,000 changes (following
#               each other closely, goal: median under 6 ms, p99 under 10 ms; then loosely), and 200
#               lone host changes through the paired processor (goal for lone changes: median under
#               1 ms, p99 under 6 ms)
#   burst       2,000 changes a second for five seconds: requests per flush period (at most one in
#               any 5 ms), memory, last values
#   sweep       discovery datagram -> filled device list, with one and with three devices
#   startup     new processor -> CONNECTION and UDP_CONNECTED true, over ten fresh processors
#               (goal: under 2.5 s)
#   heartbeat   the device's last state datagram -> UDP_CONNECTED false, over five stream stops
#               (goal: 3.0 to 3.3 s)
#   throughput  state datagrams a second the receiver applies without falling behind
#   delete      deleting a processor: linked and idle, and with its search stuck on a device that
#               drops connection attempts (goal: under 200 ms)
#   process     processBlock on stereo blocks of 32, 128, 512 and 4096 samples at 48 kHz beside a
#               plain copy of the same buffers (goal: within 2x of the copy)
#   restore     restoring the costliest state block the restore accepts, each of the largest saves
#               the processor writes, and loading the costliest preset file the store accepts (goal:
#               under 1 s each)
#   idle        CPU use while idle, paired and with no device: the link alone (the processor
#               without a window), then the standalone program, front panel open, with its resident
#               memory and where its time goes (goals: the link alone under 1 % of a core, the
#               standalone paired under 1.5 % with the panel open; under 160 MB resident)
#   windows     the framework's windows at rest without a processor: none, one shown, and one shown
#               with the editor's two hidden settings windows (each window ticks at the display's
#               refresh rate)
#   pictures    decoding the editor's pictures: time and memory of each, as an editor decodes them
#   knob        one knob repainted with the software renderer at scales 1 and 2
#   open        the editor opened at scale 1, cold (first in the process) and warm (goal: warm
#               under 150 ms)
#   repaint     the whole front panel repainted with the software renderer at scales 0.5, 1 and 2
#               (goal: under 8 ms a frame at scale 1)
#   drag        a knob dragged on the panel -> request at the device (goal: median under 6 ms, p99
#               under 10 ms)
#   editor idle the editor at rest beside its paired processor, in one process: CPU, wake-ups and
#               the frames painted (goals: under 1.5 % of a core; none painted while no value changes)
# Each benchmark prints its figures for a reader and, for the table, RESULT lines (the format is in
# bench/BenchSupport.h); at the end tools/bench_table.py puts every figure in one table beside its
# goal and, where it has one, a baseline measured in the same run, marking each row "ok" or "over
# goal". The whole output is also kept in the build folder (bench-results.log, bench-table.txt).
# A benchmark that fails is named at the end; the others still run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVK_BUILD_DIR:-$root/build-release}"

if [ "${1:-}" != "--in-sandbox" ]; then
    # Only the benchmarks and what they run are built, optimised as shipped.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVK_BUILD_BENCHMARKS=ON -DQVK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel "${QVK_BUILD_JOBS:-$(nproc)}" --target qvk_link_bench qvk_editor_bench Quovanterklinsar_Standalone
    exec "$root/tools/test-sandbox.sh" "$0" --in-sandbox
fi

bench="$build/bench/qvk_link_bench"
editor_bench="$build/bench/qvk_editor_bench"
standalone="$build/deliverables/Quovanterklinsar_artefacts/Release/Standalone/quovanterklinsar-standalone"
log="$build/bench-results.log"
failed=()
export PYTHONUNBUFFERED=1
echo "LOAD when=start $(cat /proc/loadavg)" >"$log"

# Runs the command on the plug-in side of a fresh test network with the given number of devices.
run() {
    local devices="$1"
    shift
    echo
    python3 "$root/tests/net/testnet.py" run --devices "$devices" -- "$@" | tee -a "$log" || failed+=("$* (devices: $devices)")
}

run 1 "$bench" latency
run 1 "$bench" burst
run 1 "$bench" sweep
run 3 "$bench" sweep
run 1 "$bench" startup
run 1 "$bench" heartbeat
run 1 "$bench" throughput
run 1 "$bench" delete
run 0 "$bench" process
run 0 "$bench" restore
run 1 "$bench" idle
run 0 "$bench" idle
run 1 python3 "$root/bench/standalone_idle_cost.py" "$standalone"
run 0 python3 "$root/bench/standalone_idle_cost.py" "$standalone"

# The editor's drawing and the bare windows need no device and no network.
for mode in windows pictures knob; do
    echo
    "$editor_bench" "$mode" | tee -a "$log" || failed+=("$editor_bench $mode")
done

# The whole editor of a processor paired with a device.
run 1 "$editor_bench" open
run 1 "$editor_bench" repaint
run 1 "$editor_bench" drag
run 1 "$editor_bench" idle

echo "LOAD when=end $(cat /proc/loadavg)" >>"$log"
failed_options=()
for what in "${failed[@]}"; do
    failed_options+=(--failed "$what")
done
python3 "$root/tools/bench_table.py" "$log" "${failed_options[@]}" | tee "$build/bench-table.txt"

if [ ${#failed[@]} -gt 0 ]; then
    exit 1
fi
