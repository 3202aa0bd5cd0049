#!/usr/bin/env bash
# Command 1: from a fresh Debian 12 machine (or any later state) to the
# installed plug-in (~/.vst3, ~/.lv2), the installed offline tool
# (~/.local/bin/qm-zuvavu) and standalone program (~/.local/bin/QM Zuvavu),
# and a run of the tool's demo.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cmake --build "$build_dir" -j "$jobs" --target QMZuvavu_VST3 QMZuvavu_LV2 QMZuvavu_Standalone qm-zuvavu
cmake --build "$build_dir" --target install_plugins

mkdir -p "$HOME/.local/bin"
install -m 755 "$build_dir/qm-zuvavu" "$HOME/.local/bin/qm-zuvavu"
echo "Installed $HOME/.local/bin/qm-zuvavu"
install -m 755 "$build_dir/QMZuvavu_artefacts/Release/Standalone/QM Zuvavu" "$HOME/.local/bin/QM Zuvavu"
echo "Installed $HOME/.local/bin/QM Zuvavu"
"$HOME/.local/bin/qm-zuvavu" demo "${QMZ_DEMO_DIR:-$PWD/qm-zuvavu-demo}"
