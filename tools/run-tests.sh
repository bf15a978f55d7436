#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite in a sandbox of its own.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/tools/setup.sh"
"$root/tools/build.sh" -DQVK_BUILD_TESTS=ON
exec "$root/tools/test-sandbox.sh" ctest --test-dir "${QVK_BUILD_DIR:-$root/build}" --output-on-failure \
    --parallel "$(nproc)" "$@"
