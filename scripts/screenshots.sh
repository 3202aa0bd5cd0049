#!/usr/bin/env bash
# Renders the whole plug-in window (the shell with the editor, the level meters
# and the I/O strip) at scale 1, light and dark, into PNG files: the window
# tests' screenshot case, run alone on a display of its own (a virtual one when
# there is none) with a private home, so the pictures never depend on the
# user's settings. Usage: scripts/screenshots.sh [output folder, default docs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

out="${1:-$root/docs}"
cmake --build "$build_dir" -j "$jobs" --target qmz_gui_tests

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/config" \
    bash "$root/scripts/with-display.sh" "$build_dir/qmz_gui_tests" --gtest_filter='Screenshots.*' --gtest_brief=1

mkdir -p "$out"
for theme in light dark; do
    cp "$build_dir/gui-snapshots/Screenshots-TheWholeWindowAtScaleOne-$theme.png" "$out/window-$theme.png"
    echo "Wrote $out/window-$theme.png"
done
