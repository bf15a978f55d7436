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

# The X server's and the window manager's own output is kept for the message of a start that fails:
# without it such a message could only say that something ended, not why.
desktop_files="$(mktemp -d)"
ready="$desktop_files/ready"
mkfifo "$ready"
# Without -noreset the server resets each time its last client leaves, and a reset drops every
# connection still being set up: openbox, connecting while the readiness poll below comes and goes,
# ended with "Failed to open the display". A program under test that starts while one of the tests' own
# short-lived clients (xdotool) leaves would meet the same.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "${screen}x24" 3>"$ready" >"$desktop_files/xvfb.log" 2>&1 &
xvfb_pid=$!
window_manager_pid=""
stop_desktop() {
    for pid in $window_manager_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$desktop_files"
}
trap stop_desktop EXIT

# Says what did not start, and what the X server and the window manager wrote meanwhile.
start_failed() {
    echo "own-desktop: $1" >&2
    for log in "$desktop_files"/*.log; do
        echo "--- $(basename "$log" .log) wrote:" >&2
        cat "$log" >&2
    done
    exit 1
}

# Xvfb writes its display number once it accepts clients.
display=""
read -r -t 20 display <"$ready" || true
[ -n "$display" ] || start_failed "Xvfb did not start"
export DISPLAY=":$display"

# A window manager announces itself on the root window once it has taken over the screen; windows
# mapped before that would stay undecorated.
if [ "$with_window_manager" = "1" ]; then
    openbox --sm-disable >"$desktop_files/openbox.log" 2>&1 &
    window_manager_pid=$!
    deadline=$((SECONDS + window_manager_ready_seconds))
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        if ! kill -0 "$window_manager_pid" 2>/dev/null; then
            window_manager_status=0
            wait "$window_manager_pid" || window_manager_status=$?
            window_manager_pid=""
            start_failed "openbox did not start: it ended with status $window_manager_status"
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            start_failed "openbox did not start within $window_manager_ready_seconds s"
        fi
        sleep 0.05
    done
fi

set +e
"$@"
status=$?
set -e
exit $status
