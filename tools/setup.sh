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
    nftables                         # the simulated device's "drop-syn" fault: a peer that drops SYNs
    xvfb x11-utils xdotool imagemagick fonts-dejavu-core
    openbox                          # a window manager for the tests of title bars and windows kept on top
    # the picture generator (tools/make_pictures.py)
    python3-pil python3-numpy
    locales                          # a comma-decimal locale for the tests that rule it out
    # the sanitized suite and the fuzzers (tools/run-asan-tests.sh, tools/run-fuzzers.sh)
    clang-14 libclang-rt-14-dev
    # the format check (tools/check-format.sh)
    clang-format
)

# The tests run some code in this locale: its decimal separator is a comma.
test_locale="de_DE.UTF-8"

# One query for all of them: dpkg is slow to start on a busy machine.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)"
missing=()
for package in "${packages[@]}"; do
    if [[ $'\n'"$installed"$'\n' != *$'\n'"$package install ok installed"$'\n'* ]]; then
        missing+=("$package")
    fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# locale -a lists "de_DE.utf8" once the locale is generated. It is listed in /etc/locale.gen, so that
# the next locale-gen (a glibc upgrade runs one) keeps it.
if ! locale -a 2>/dev/null | grep -qix "${test_locale/UTF-8/utf8}"; then
    echo "Generating the locale $test_locale"
    if grep -qE "^#? *$test_locale UTF-8" /etc/locale.gen; then
        $sudo sed -i -E "s/^# *($test_locale UTF-8)/\1/" /etc/locale.gen
    else
        echo "$test_locale UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
    fi
    $sudo locale-gen --keep-existing
fi
