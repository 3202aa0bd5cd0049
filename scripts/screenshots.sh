#!/usr/bin/env bash
# Renders the whole plug-in window (the shell with the editor, the level meters
# and the I/O strip) right after a real Learn on the offline tool's demo music,
# at scale 1 light and dark and at scale 2 light, into PNG files: the window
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
for shot in light dark light-2x; do
    cp "$build_dir/gui-snapshots/Screenshots-AfterLearnOnTheDemoMusic-$shot.png" "$out/window-$shot.png"
    echo "Wrote $out/window-$shot.png"
done
