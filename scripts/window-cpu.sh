#!/usr/bin/env bash
# The open window's CPU cost as a user meets it: a host process loads the
# built VST3 bundle, opens the plug-in's window on a virtual display and plays
# pink noise (or silence) through it in real time, 48 kHz in 512-sample blocks;
# it reports the share of one core the whole host process takes over a fixed
# span, and the X server's beside it. Each case runs in a fresh process and on
# a fresh display, several times, so the figures come as ranges. The window's
# own share is an open case less the closed case with the same signal (the
# host's own threads and the audio thread take the same with the window shut);
# the summary at the end gives it beside the whole process's. This host's
# frame is itself a JUCE window, which wakes the process at the display's
# rate even with nothing in it (a GTK or Qt host's frame does not): the frame
# cases open that frame alone, and the plug-in's view alone is an open case
# less the frame case with the same signal.
#
#   scripts/window-cpu.sh              # every case, 3 runs of 10 s each
#   QMZ_CPU_RUNS=5 QMZ_CPU_SECONDS=20 scripts/window-cpu.sh
#   QMZ_CPU_SETTLE=8 scripts/window-cpu.sh   # measure after 8 s instead of 3
#   QMZ_CPU_BUNDLE=/other/QM\ Zuvavu.vst3 scripts/window-cpu.sh   # another build's plug-in
#
# The first seconds of noise grow the graph's range, and while the range eases
# the whole graph is repainted on every tick; a longer settling time measures
# the steady state only.
#
# A measuring script, not a test: about 6 minutes with the defaults.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QMZ_BUILD_DIR:-$root/build}"
runs="${QMZ_CPU_RUNS:-3}"
seconds="${QMZ_CPU_SECONDS:-10}"
settle="${QMZ_CPU_SETTLE:-3}"
bundle=()
[[ -n "${QMZ_CPU_BUNDLE:-}" ]] && bundle=(--bundle "$QMZ_CPU_BUNDLE")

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
    "--scale 1 --signal silence --window closed"
    "--scale 1 --signal pink --window frame"
    "--scale 1 --signal silence --window frame"
)
results="$home/results"
for args in "${cases[@]}"; do
    for ((run = 1; run <= runs; ++run)); do
        find "$home" -mindepth 1 -maxdepth 1 ! -name results -exec rm -rf {} + && mkdir -p "$home/config"
        # shellcheck disable=SC2086 # the case's words are separate arguments
        HOME="$home" XDG_CONFIG_HOME="$home/config" \
            xvfb-run -a -s "-screen 0 2560x1600x24" "$program" $args --seconds "$seconds" --settle "$settle" "${bundle[@]}" \
            2>/dev/null | tee -a "$results"
    done
done

# Ranges per case; the window's own share against the mean of the closed runs
# with the same signal, the view's against the mean of the frame runs.
echo
awk '
    { key = $2 " " $3 " " $5; host[key] = host[key] " " $7; x[key] = x[key] " " $15
      if ($5 == "closed") { closedSum[$3] += $7; closedRuns[$3]++ }
      if ($5 == "frame") { frameSum[$3] += $7; frameRuns[$3]++ } }
    function range(list,    n, v, i, lo, hi) {
        n = split(list, v, " "); lo = hi = v[1]
        for (i = 2; i <= n; ++i) { if (v[i] + 0 < lo + 0) lo = v[i]; if (v[i] + 0 > hi + 0) hi = v[i] }
        return sprintf("%5.1f-%-5.1f", lo, hi)
    }
    function rangeLess(list, base,    n, v, i, lo, hi) {
        n = split(list, v, " "); lo = hi = v[1] - base
        for (i = 2; i <= n; ++i) { if (v[i] - base < lo) lo = v[i] - base; if (v[i] - base > hi) hi = v[i] - base }
        return sprintf("%5.1f-%-5.1f", lo, hi)
    }
    END {
        printf "%-28s %-14s %-14s %-14s %s\n", "case (% of one core)", "host process", "window only", "view only", "X server"
        n = split("1.0 pink open|2.0 pink open|1.0 silence open|1.0 pink closed|1.0 silence closed|1.0 pink frame|1.0 silence frame", keys, "|")
        for (i = 1; i <= n; ++i) {
            key = keys[i]; if (!(key in host)) continue
            split(key, f, " ")
            own = "-"; view = "-"
            if (f[3] == "open" && closedRuns[f[2]] > 0) own = rangeLess(host[key], closedSum[f[2]] / closedRuns[f[2]])
            if (f[3] == "open" && frameRuns[f[2]] > 0) view = rangeLess(host[key], frameSum[f[2]] / frameRuns[f[2]])
            printf "scale %-4s %-8s %-13s %-14s %-14s %-14s %s\n", f[1], f[2], "window " f[3], range(host[key]), own, view, range(x[key])
        }
    }' "$results"
