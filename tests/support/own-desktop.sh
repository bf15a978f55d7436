#!/usr/bin/env bash
# Runs a command on a desktop of its own: an X display and an all-users editor settings folder
# (/var/.QVK) that no other test sees. Editor tests find windows by title, click with the real
# pointer and store the editor's scale; side by side on a shared display and settings file they
# would catch each other's windows and read each other's scale.
#
#   own-desktop.sh [--window-manager] [--screen=WIDTHxHEIGHT] command...
#
# --window-manager also runs a window manager (openbox) on the display, for the tests of what only a
# window manager does: the title bar and its close box, keeping a window on top. Without it the
# display is bare, as the rest of the editor tests expect (no frame moves their windows).
# --screen sets the screen's size (1920x1080 unless given), for what a smaller screen changes.
set -euo pipefail

settings_folder=/var/.QVK
window_manager_ready_seconds=20

if [ "${QVK_OWN_DESKTOP:-}" != "1" ]; then
    exec env QVK_OWN_DESKTOP=1 unshare --mount --propagation private -- "$0" "$@"
fi

with_window_manager=0
screen=1920x1080
while [ $# -gt 0 ]; do
    case "$1" in
        --window-manager) with_window_manager=1 ;;
        --screen=*) screen="${1#--screen=}" ;;
        *) break ;;
    esac
    shift
done

mkdir -p "$settings_folder"
mount -t tmpfs -o mode=1777 tmpfs "$settings_folder"

ready="$(mktemp -u)"
mkfifo "$ready"
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${screen}x24" 3>"$ready" >/dev/null 2>&1 &
xvfb_pid=$!
window_manager_pid=""
stop_desktop() {
    for pid in $window_manager_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f "$ready"
}
trap stop_desktop EXIT

# Xvfb writes its display number once it accepts clients.
display=""
read -r -t 20 display <"$ready" || true
[ -n "$display" ] || { echo "own-desktop: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# A window manager announces itself on the root window once it has taken over the screen; windows
# mapped before that would stay undecorated.
if [ "$with_window_manager" = "1" ]; then
    openbox --sm-disable >/dev/null 2>&1 &
    window_manager_pid=$!
    deadline=$((SECONDS + window_manager_ready_seconds))
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$window_manager_pid" 2>/dev/null; then
            echo "own-desktop: openbox did not start" >&2
            exit 1
        fi
        sleep 0.05
    done
fi

set +e
"$@"
status=$?
set -e
exit $status
