#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite in a sandbox of its own, then
# the in-process tests again under ThreadSanitizer.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/tools/setup.sh"
"$root/tools/build.sh" -DQVK_BUILD_TESTS=ON
"$root/tools/test-sandbox.sh" ctest --test-dir "${QVK_BUILD_DIR:-$root/build}" --output-on-failure \
    --parallel "$(nproc)" "$@"

# The same in-process tests once more under ThreadSanitizer.
"$root/tools/run-tsan-tests.sh" "$@"
"$root/tools/run-fuzzers.sh"
