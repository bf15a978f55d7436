#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang, with the fuzzers'
# coverage, so the one clang build also serves tools/run-fuzzers.sh) into build-asan/ (or
# $QVK_ASAN_BUILD_DIR) and runs the whole suite under it, in the same sandbox as the main suite: the
# in-process tests, the test hosts with the built plug-ins, and the standalone program. Any report
# (a leak, a bad access, undefined behaviour) ends the program that made it with an error, and so
# fails its test. The two Python-only tests have nothing compiled to check and are left out.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVK_ASAN_BUILD_DIR:-$root/build-asan}"
suppressions="$root/tools/sanitizers"

"$root/tools/setup.sh"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQVK_FUZZ=ON -DQVK_BUILD_BENCHMARKS=OFF -DQVK_BUILD_TESTS=ON
cmake --build "$build" --parallel "$(nproc)"

# standalone_panel.no-device looks for the "Searching" overlay of the first sweep after start-up;
# the sanitized program paints its first frame only after that sweep has ended, so the scenario
# cannot see what it looks for. The other scenarios drive the same program here.
#
# detect_leaks is on by default for ASan on x86-64 Linux; it is named so that no default can turn it
# off. Reports name the suppressions they matched, so a suppression that hides too much shows.
exec "$root/tools/test-sandbox.sh" env \
    ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:print_stacktrace=1" \
    LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1:suppressions=$suppressions/ubsan.supp" \
    ctest --test-dir "$build" --output-on-failure --parallel "$("$root/tools/tests-at-once.sh")" \
    --exclude-regex '^(testnet_self_test|pictures_test|standalone_panel[.]no-device)$' "$@"
