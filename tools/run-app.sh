#!/usr/bin/env bash
# Sets up the machine, builds, installs the plug-ins for the current user and starts the standalone.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVK_BUILD_DIR:-$root/build}"
artefacts="$build/deliverables/Quovanterklinsar_artefacts/RelWithDebInfo"

"$root/tools/setup.sh"
"$root/tools/build.sh" -DQVK_BUILD_TESTS=OFF -DQVK_BUILD_BENCHMARKS=OFF

mkdir -p "$HOME/.vst" "$HOME/.clap"
install -m 0755 "$artefacts/VST/quovanterklinsar-vst2.so" "$HOME/.vst/"
echo "Installed the VST 2 plug-in into $HOME/.vst"
install -m 0755 "$artefacts/CLAP/quovanterklinsar-clap.clap" "$HOME/.clap/"
echo "Installed the CLAP plug-in into $HOME/.clap"

exec "$artefacts/Standalone/quovanterklinsar-standalone"
