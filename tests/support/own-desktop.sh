#!/usr/bin/env bash
# Runs a command on a desktop of its own: an X display and an all-users editor settings folder
# (/var/.QVK) that no other test sees. Editor tests find windows by title, click with the real
# pointer and store the editor's scale; side by side on a shared display and settings file they
# would catch each other's windows and read each other's scale.
set -euo pipefail

settings_folder=/var/.QVK

if [ "${QVK_OWN_DESKTOP:-}" != "1" ]; then
    exec env QVK_OWN_DESKTOP=1 unshare --mount --propagation private -- "$0" "$@"
fi

mkdir -p "$settings_folder"
mount -t tmpfs -o mode=1777 tmpfs "$settings_folder"

ready="$(mktemp -u)"
mkfifo "$ready"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$ready" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$ready"' EXIT

# Xvfb writes its display number once it accepts clients.
display=""
read -r -t 20 display <"$ready" || true
[ -n "$display" ] || { echo "own-desktop: Xvfb did not start" >&2; exit 1; }

set +e
DISPLAY=":$display" "$@"
status=$?
set -e
exit $status
