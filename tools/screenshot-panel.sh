#!/usr/bin/env bash
# Makes docs/front-panel.png (or the file named): the standalone program's front panel, paired with
# a simulated device, as the README shows it. The program broadcasts on every interface, so this
# runs in the test sandbox with the device in a namespace of its own. Builds the standalone first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
output="$(realpath -m "${1:-$root/docs/front-panel.png}")"
build="${QVK_BUILD_DIR:-$root/build}"

cmake --build "$build" --target Quovanterklinsar_Standalone
program="$(find "$build" -type f -name quovanterklinsar-standalone -perm -u+x | head -n 1)"
mkdir -p "$(dirname "$output")"
exec "$root/tools/test-sandbox.sh" python3 "$root/tests/net/testnet.py" run --devices 1 -- \
    /usr/bin/python3 "$root/tools/screenshot_panel.py" "$program" "$output"
