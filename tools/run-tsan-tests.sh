#!/usr/bin/env bash
# Builds the in-process tests with ThreadSanitizer into build-tsan/ (or $QVK_TSAN_BUILD_DIR) and runs
# the unit and end-to-end tests under it, in the same sandbox as the main suite. Any report fails.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVK_TSAN_BUILD_DIR:-$root/build-tsan}"

"$root/tools/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVK_TSAN=ON -DQVK_BUILD_BENCHMARKS=OFF
cmake --build "$build" --parallel "$(nproc)" --target qvk_unit_tests qvk_e2e_tests qvk_editor_tests qvk_editor_window_manager_tests \
    qvk_stream_port_at_exit

# The host state's largest-text tests read texts of many megabytes in one thread: there is nothing
# for ThreadSanitizer to find, and at its pace they outgrow their time limit on a busy machine. The
# plain and AddressSanitizer suites run them.
exec "$root/tools/test-sandbox.sh" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$build" --output-on-failure --parallel "$("$root/tools/tests-at-once.sh")" \
    --exclude-regex '^(testnet_self_test|pictures_test|HostState[.](TheCostliestAcceptedTextsAreReadQuickly|TextsTheReaderWouldTakeLongerThanLinearTimeOverAreRefused)|HostState/LargestSave[.]RestoresInFull/.*)$' "$@"
