#!/usr/bin/env bash
# Runs a command in a fresh network and mount namespace: only loopback, a private /run/netns for the
# test networks that tests build themselves, a private /tmp (X sockets and locks included) and
# all-users settings folder, a temporary HOME, and an Xvfb display. Nothing inside can reach the machine's network
# or the user's files, and nothing a crashed test made outlives the namespace.
#
# A checkout, the current folder and any folder named on the command line (a build folder) stay
# visible where they are, also below /tmp: each is bound into the private /tmp at its own path.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"

if [ "${QVK_IN_SANDBOX:-}" != "1" ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo --preserve-env"
    fi
    exec $sudo env QVK_IN_SANDBOX=1 unshare --net --mount --propagation private -- "$0" "$@"
fi

ip link set lo up

for folder in /run/netns /var/.QVK; do
    mkdir -p "$folder"
    mount -t tmpfs -o mode=1777 tmpfs "$folder"
done

# The folders below /tmp that the command needs: the checkout, the current folder, and every argument
# (or the value of an --option=value) that names an existing file's or folder's place.
kept_under_tmp() {
    local candidate path
    for candidate in "$repo" "$PWD" "$@"; do
        candidate="${candidate#--*=}"
        [ -e "$candidate" ] || continue
        [ -d "$candidate" ] || candidate="$(dirname "$candidate")"
        path="$(realpath -e "$candidate")"
        case "$path" in
            /tmp/?*) echo "$path" ;;
        esac
    done | LC_ALL=C sort -u
}

# The private /tmp is put together on a staging point inside the private /run/netns, with the kept
# folders bound in at their own paths (a folder inside one already kept comes with it), and then
# moved over /tmp. The staging point is gone afterwards, so the tests' namespaces never see it.
staging="/run/netns/.private-tmp"
mkdir "$staging"
mount -t tmpfs -o mode=1777 tmpfs "$staging"
kept=()
while IFS= read -r path; do
    for outer in "${kept[@]}"; do
        [[ "$path" == "$outer"/* ]] && continue 2
    done
    mkdir -p "$staging${path#/tmp}"
    mount --bind "$path" "$staging${path#/tmp}"
    kept+=("$path")
done < <(kept_under_tmp "$@")
mount --move "$staging" /tmp
rmdir "$staging"

# A current folder below /tmp is now reached through its binding.
here="$(pwd -P)"
case "$here" in
    /tmp/?*) cd "$here" ;;
esac

mkdir -p /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix

sandbox="$(mktemp -d /tmp/qvk-sandbox.XXXXXX)"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    for ns in $(ip netns list 2>/dev/null | cut -d' ' -f1); do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
        ip netns delete "$ns" 2>/dev/null || true
    done
    rm -rf "$sandbox"
}
trap cleanup EXIT

export HOME="$sandbox/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$sandbox/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY

# -noreset: a server that resets when its last client leaves drops the connections still being set
# up then; a program starting while a short-lived client (xdotool, xprop) left would lose its display.
display=99
Xvfb ":$display" -nolisten tcp -noreset -screen 0 1920x1080x24 >"$sandbox/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 1 100); do
    if xdpyinfo >/dev/null 2>&1; then
        break
    fi
    sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start:"; cat "$sandbox/xvfb.log"; exit 1; }

set +e
"$@"
status=$?
set -e
exit $status
