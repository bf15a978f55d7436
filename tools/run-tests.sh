#!/usr/bin/env bash
# Sets up the machine, checks the format of every C and C++ file, builds everything and runs the
# whole test suite in a sandbox of its own, then
# the in-process tests again under ThreadSanitizer and the whole suite again under AddressSanitizer
# with UndefinedBehaviorSanitizer, and last every fuzz target for a minute. Every run runs to its end, so one failing run hides no other's
# findings; the command fails if any of them failed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/tools/setup.sh"

failed=()
run() {
    local name="$1"
    shift
    if ! "$@"; then
        failed+=("$name")
    fi
}

# Called as a condition, where set -e does not hold: the steps are chained by hand.
plain_suite() {
    "$root/tools/build.sh" -DQVK_BUILD_TESTS=ON &&
        "$root/tools/test-sandbox.sh" ctest --test-dir "${QVK_BUILD_DIR:-$root/build}" --output-on-failure \
            --parallel "$("$root/tools/tests-at-once.sh")" "$@"
}

run "the format check" "$root/tools/check-format.sh"
run "the suite" plain_suite "$@"
run "the ThreadSanitizer suite" "$root/tools/run-tsan-tests.sh" "$@"
run "the AddressSanitizer suite" "$root/tools/run-asan-tests.sh" "$@"
run "the fuzzers" "$root/tools/run-fuzzers.sh"

if [ ${#failed[@]} -ne 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}" >&2
    exit 1
fi
