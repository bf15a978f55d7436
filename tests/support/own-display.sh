#!/usr/bin/env bash
# Runs a command on an X display of its own. Editor tests find windows by title and click with the
# real pointer; on a shared display, a test running beside them would see and catch their windows.
set -euo pipefail

ready="$(mktemp -u)"
mkfifo "$ready"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$ready" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$ready"' EXIT

# Xvfb writes its display number once it accepts clients.
display=""
read -r -t 20 display <"$ready" || true
[ -n "$display" ] || { echo "own-display: Xvfb did not start" >&2; exit 1; }

set +e
DISPLAY=":$display" "$@"
status=$?
set -e
exit $status
