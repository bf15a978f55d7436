#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (or $QVK_ASAN_BUILD_DIR) and runs each for a bounded time inside the test sandbox (some
# targets make a processor, which broadcasts). Usage: tools/run-fuzzers.sh [seconds per target, 60]
#
# The fuzzers work on a scratch copy of fuzz/corpus, so the repository only grows when an input is
# added on purpose. Any crash, hang (an input over 5 s), leak, sanitizer report or broken invariant
# fails the run; its input is kept in <build>/fuzz-findings/ to be mended and then added to
# fuzz/corpus/<target>/, where the fuzz_<target>_corpus test runs it from then on.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVK_ASAN_BUILD_DIR:-$root/build-asan}"

# Two targets at a time: CI has two cores.
parallel_targets=2
hang_seconds=5
memory_limit_mb=2048

# Inside the sandbox: run every target, parallel_targets at a time.
if [ "${1:-}" = "--inside-sandbox" ]; then
    build="$2"
    seconds="$3"
    findings="$build/fuzz-findings"
    scratch="$(mktemp -d)"
    mkdir -p "$findings"

    # A dictionary of the format's tokens lets the fuzzer reach inputs that need them together
    # (a quote of the other kind, then a deep nest), which single byte changes rarely do.
    dictionary_options() {
        case "$1" in
            state_datagram) echo "-dict=$root/fuzz/dictionaries/state_datagram.dict" ;;
            host_state | preset_file | editor_settings) echo "-dict=$root/fuzz/dictionaries/xml.dict" ;;
        esac
    }

    run_target() {
        local name="$1"
        local log="$findings/$name.log"

        cp -r "$root/fuzz/corpus/$name" "$scratch/$name"
        # shellcheck disable=SC2046 # the dictionary option is one word or none
        if "$build/fuzz/fuzz_$name" "$scratch/$name" $(dictionary_options "$name") -max_total_time="$seconds" -timeout="$hang_seconds" \
            -rss_limit_mb="$memory_limit_mb" -detect_leaks=1 -print_final_stats=1 \
            -artifact_prefix="$findings/$name-" >"$log" 2>&1; then
            echo passed >"$scratch/$name.status"
        else
            echo failed >"$scratch/$name.status"
        fi
    }

    for folder in "$root"/fuzz/corpus/*/; do
        while [ "$(jobs -rp | wc -l)" -ge "$parallel_targets" ]; do
            wait -n || true
        done
        run_target "$(basename "$folder")" &
    done
    wait

    status=0
    for folder in "$root"/fuzz/corpus/*/; do
        name="$(basename "$folder")"
        log="$findings/$name.log"
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
        speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"

        if [ "$(cat "$scratch/$name.status")" = passed ]; then
            printf 'fuzz_%-18s passed  %10s runs  %7s per second\n' "$name" "${runs:-?}" "${speed:-?}"
        else
            printf 'fuzz_%-18s FAILED (log and input in %s)\n' "$name" "$findings"
            tail -n 60 "$log"
            status=1
        fi
    done

    rm -rf "$scratch"
    exit $status
fi

seconds="${1:-60}"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVK_FUZZ=ON \
    -DQVK_BUILD_BENCHMARKS=OFF -DQVK_BUILD_TESTS=ON
cmake --build "$build" --parallel "$(nproc)" --target qvk_fuzzers

exec "$root/tools/test-sandbox.sh" "$0" --inside-sandbox "$build" "$seconds"
