#!/usr/bin/env bash
# Command 1: from a fresh Debian 12 machine (or any later state) to the
# installed plug-in (~/.vst3, ~/.lv2), the installed offline tool
# (~/.local/bin/qm-zuvavu), and a run of the tool's demo.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

targets=(QMZuvavu_VST3 QMZuvavu_LV2 QMZuvavu_Standalone)
if [[ -f "$root/cli/CMakeLists.txt" ]]; then
    targets+=(qm-zuvavu)
fi
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
cmake --build "$build_dir" --target install_plugins

if [[ -x "$build_dir/qm-zuvavu" ]]; then
    mkdir -p "$HOME/.local/bin"
    install -m 755 "$build_dir/qm-zuvavu" "$HOME/.local/bin/qm-zuvavu"
    echo "Installed $HOME/.local/bin/qm-zuvavu"
    "$HOME/.local/bin/qm-zuvavu" demo "${QMZ_DEMO_DIR:-$PWD/qm-zuvavu-demo}"
fi
