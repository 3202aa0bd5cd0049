#!/usr/bin/env bash
# The open window's CPU cost as a user meets it: a host process loads the
# built VST3 bundle, opens the plug-in's window on a virtual display and plays
# pink noise (or silence) through it in real time, 48 kHz in 512-sample blocks;
# it reports the share of one core the whole host process takes over a fixed
# span, and the X server's beside it. Each case runs in a fresh process and on
# a fresh display, several times, so the figures come as ranges.
#
#   scripts/window-cpu.sh              # every case, 3 runs of 10 s each
#   QMZ_CPU_RUNS=5 QMZ_CPU_SECONDS=20 scripts/window-cpu.sh
#   QMZ_CPU_SETTLE=8 scripts/window-cpu.sh   # measure after 8 s instead of 3
#
# The first seconds of noise grow the graph's range, and while the range eases
# the whole graph is repainted on every tick; a longer settling time measures
# the steady state only.
#
# A measuring script, not a test: about 3 minutes with the defaults.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QMZ_BUILD_DIR:-$root/build}"
runs="${QMZ_CPU_RUNS:-3}"
seconds="${QMZ_CPU_SECONDS:-10}"
settle="${QMZ_CPU_SETTLE:-3}"

cmake --build "$build_dir" -j "${QMZ_JOBS:-2}" --target qmz_window_cpu >/dev/null
program="$build_dir/bench/qmz_window_cpu"

# Never the user's own settings: the window reads and writes its scale there.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

cases=(
    "--scale 1 --signal pink --window open"
    "--scale 2 --signal pink --window open"
    "--scale 1 --signal silence --window open"
    "--scale 1 --signal pink --window closed"
)
for args in "${cases[@]}"; do
    for ((run = 1; run <= runs; ++run)); do
        rm -rf "${home:?}"/* && mkdir -p "$home/config"
        # shellcheck disable=SC2086 # the case's words are separate arguments
        HOME="$home" XDG_CONFIG_HOME="$home/config" \
            xvfb-run -a -s "-screen 0 2560x1600x24" "$program" $args --seconds "$seconds" --settle "$settle" 2>/dev/null
    done
done
