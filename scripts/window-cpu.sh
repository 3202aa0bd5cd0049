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
#   QMZ_CPU_BUNDLE=/other/QM\ Zuvavu.vst3 QMZ_CPU_LV2_BUNDLE=/other/QM\ Zuvavu.lv2 \
#       scripts/window-cpu.sh          # another build's plug-in, to compare
#
# The first seconds of noise grow the graph's range, and while the range eases
# the whole graph is repainted on every tick; a longer settling time measures
# the steady state only.
#
# Then the same in a real host: Debian's jalv.gtk3, a GTK 3 window around the
# LV2 build's window, on JACK's dummy back end (48 kHz, 512-sample periods),
# with the same pink noise played into the plug-in by a JACK client
# (bench/host/jack_pink). With the plug-in's window closed the same host shows
# its own controls in its place (jalv.gtk3 -g). The plug-in's window ticks and
# paints on the host's main thread, in GTK's loop, and the audio runs on JACK's
# thread, so the main thread's share is the window's with the host's own loop
# around it. No jalv case is a clean baseline to subtract: with the plug-in's
# window closed, JUCE's plug-in code polls a message thread of its own, which
# takes more than the still window, and jalv's console twin's loop more again.
# QMZ_CPU_HOSTS=harness or =jalv runs only one of the two parts.
#
# A measuring script, not a test: about 11 minutes with the defaults.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QMZ_BUILD_DIR:-$root/build}"
runs="${QMZ_CPU_RUNS:-3}"
seconds="${QMZ_CPU_SECONDS:-10}"
settle="${QMZ_CPU_SETTLE:-3}"
bundle=()
[[ -n "${QMZ_CPU_BUNDLE:-}" ]] && bundle=(--bundle "$QMZ_CPU_BUNDLE")

hosts="${QMZ_CPU_HOSTS:-harness jalv}"
targets=(qmz_window_cpu)
[[ $hosts == *jalv* ]] && targets+=(QMZuvavu_LV2 qmz_jack_pink)
[[ $hosts == *jalv* ]] && bash "$root/scripts/install-deps.sh" jalv jackd2 x11-utils >&2
cmake --build "$build_dir" -j "${QMZ_JOBS:-2}" --target "${targets[@]}" >/dev/null
program="$build_dir/bench/qmz_window_cpu"
lv2_bundle="${QMZ_CPU_LV2_BUNDLE:-$build_dir/QMZuvavu_artefacts/Release/LV2/QM Zuvavu.lv2}"
uri="https://quenmoor.audio/plugins/qm-zuvavu"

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
if [[ $hosts == *harness* ]]; then
    for args in "${cases[@]}"; do
        for ((run = 1; run <= runs; ++run)); do
            find "$home" -mindepth 1 -maxdepth 1 ! -name results ! -name jalv-results -exec rm -rf {} + && mkdir -p "$home/config"
            # shellcheck disable=SC2086 # the case's words are separate arguments
            HOME="$home" XDG_CONFIG_HOME="$home/config" \
                xvfb-run -a -s "-screen 0 2560x1600x24" "$program" $args --seconds "$seconds" --settle "$settle" "${bundle[@]}" \
                2>/dev/null | tee -a "$results"
        done
    done
fi

# One run in jalv: a private display, JACK server and settings folder (the
# window opens at the scale stored there), the plug-in's ports waited for,
# the noise started, the settling time, then the span.
jalv_run() # plugin-ui|host-ui pink|silence scale
(
    local kind=$1 signal=$2 scale=$3
    out="$home/jalv"
    rm -rf "$out" && mkdir -p "$out/config/Velmarsh"
    export HOME="$out" XDG_CONFIG_HOME="$out/config" XDG_CACHE_HOME="$out/cache"
    export JACK_DEFAULT_SERVER="qmz-window-cpu-$$" JACK_NO_AUDIO_RESERVATION=1 QMZ_SCREEN=2560x1600x24
    LV2_PATH="$(dirname "$lv2_bundle")"
    export LV2_PATH
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="scale" val="%s"/>\n</PROPERTIES>\n' \
        "$scale" >"$out/config/Velmarsh/Plugins.settings"
    session_name=window-cpu
    source "$root/scripts/virtual-session.sh"
    start_display
    local xvfb=${pids[0]}
    start_jack
    local ui=()
    [[ $kind == host-ui ]] && ui=(--generic-ui)
    jalv.gtk3 "${ui[@]}" "$uri" </dev/null >"$out/jalv.log" 2>&1 &
    local jalv=$!
    pids+=("$jalv")
    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -q '^QM Zuvavu:audio_in_2$' && break
        sleep 0.1
    done
    jack_lsp 2>/dev/null | grep -q '^QM Zuvavu:audio_in_2$' || fail "the plug-in's ports did not appear in jalv"
    if [[ $signal == pink ]]; then
        "$build_dir/bench/qmz_jack_pink" "QM Zuvavu:audio_in_1" "QM Zuvavu:audio_in_2" >"$out/pink.log" 2>&1 &
        pids+=($!)
    fi
    sleep "$settle"
    kill -0 "$jalv" 2>/dev/null || fail "jalv ended"
    [[ -n "${QMZ_CPU_SHOW_WINDOWS:-}" ]] && xwininfo -root -tree | grep -E '[0-9]+x[0-9]+\+' >&2
    ticks() { awk '{ print $14 + $15 }' "$1"; }
    local j0 m0 x0 t0 j1 m1 x1 t1
    j0=$(ticks "/proc/$jalv/stat") m0=$(ticks "/proc/$jalv/task/$jalv/stat") x0=$(ticks "/proc/$xvfb/stat")
    t0=$(date +%s.%N)
    sleep "$seconds"
    j1=$(ticks "/proc/$jalv/stat") m1=$(ticks "/proc/$jalv/task/$jalv/stat") x1=$(ticks "/proc/$xvfb/stat")
    t1=$(date +%s.%N)
    local window=open
    [[ $kind == host-ui ]] && window=closed
    awk -v j="$((j1 - j0))" -v m="$((m1 - m0))" -v x="$((x1 - x0))" \
        -v t="$(echo "$t1 $t0" | awk '{ print $1 - $2 }')" -v hz="$(getconf CLK_TCK)" \
        -v scale="$scale" -v signal="$signal" -v window="$window" 'BEGIN {
        printf "jalv  scale %.1f  %-7s  window %-6s  host %5.1f %%  main thread %4.1f %%  X server %4.1f %%  over %.1f s\n",
               scale, signal, window, 100 * j / hz / t, 100 * m / hz / t, 100 * x / hz / t, t }'
)

jalv_cases=(
    "plugin-ui pink 1"
    "plugin-ui pink 2"
    "plugin-ui silence 1"
    "host-ui pink 1"
    "host-ui silence 1"
)
if [[ $hosts == *jalv* ]]; then
    for args in "${jalv_cases[@]}"; do
        for ((run = 1; run <= runs; ++run)); do
            # shellcheck disable=SC2086 # the case's words are separate arguments
            jalv_run $args | tee -a "$home/jalv-results"
        done
    done
fi

# Ranges per case; the window's own share against the mean of the closed runs
# with the same signal, the view's against the mean of the frame runs.
range_functions='
    function range(list,    n, v, i, lo, hi) {
        n = split(list, v, " "); lo = hi = v[1]
        for (i = 2; i <= n; ++i) { if (v[i] + 0 < lo + 0) lo = v[i]; if (v[i] + 0 > hi + 0) hi = v[i] }
        return sprintf("%5.1f-%-5.1f", lo, hi)
    }
    function rangeLess(list, base,    n, v, i, lo, hi) {
        n = split(list, v, " "); lo = hi = v[1] - base
        for (i = 2; i <= n; ++i) { if (v[i] - base < lo) lo = v[i] - base; if (v[i] - base > hi) hi = v[i] - base }
        return sprintf("%5.1f-%-5.1f", lo, hi)
    }'
echo
[[ -s "$results" ]] && awk "$range_functions"'
    { key = $2 " " $3 " " $5; host[key] = host[key] " " $7; x[key] = x[key] " " $15
      if ($5 == "closed") { closedSum[$3] += $7; closedRuns[$3]++ }
      if ($5 == "frame") { frameSum[$3] += $7; frameRuns[$3]++ } }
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

# The same for jalv, with the main thread's share (the window in the host's loop)
# beside the whole process's; "window closed" is the host's own controls in its place.
if [[ -s "$home/jalv-results" ]]; then
    echo
    awk "$range_functions"'
        { key = $3 " " $4 " " $6; host[key] = host[key] " " $8; main[key] = main[key] " " $12; x[key] = x[key] " " $16 }
        END {
            printf "%-33s %-14s %-14s %s\n", "jalv (% of one core)", "host process", "main thread", "X server"
            n = split("1.0 pink open|2.0 pink open|1.0 silence open|1.0 pink closed|1.0 silence closed", keys, "|")
            for (i = 1; i <= n; ++i) {
                key = keys[i]; if (!(key in host)) continue
                split(key, f, " ")
                printf "jalv  scale %-4s %-8s %-13s %-14s %-14s %s\n", f[1], f[2], "window " f[3], range(host[key]), range(main[key]), range(x[key])
            }
        }' "$home/jalv-results"
fi
