#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the project needs.
# Quick when everything is already there: apt is only asked when a package is missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    juce-modules-source juce-tools   # JUCE 7.0.5 and, through its dependencies, its Linux -dev packages
    fst-dev                          # VST 2 declarations for JUCE's VST 2 client
    libgtest-dev libgmock-dev
    # tests: network and mount namespaces, the simulated devices, a display, screenshots
    util-linux iproute2 procps python3
    xvfb x11-utils xdotool imagemagick fonts-dejavu-core
    # the picture generator (tools/make_pictures.py)
    python3-pil python3-numpy
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
