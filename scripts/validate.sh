#!/usr/bin/env bash
# Checks the built plug-in with tools from outside the project:
#   - Steinberg's VST3 validator, extensive mode;
#   - pluginval at strictness 10 with its editor tests, on a virtual display;
#   - a headless Ardour session that loads the VST3, records and renders
#     through it (the checkers' own Ardour check);
#   - the same for the LV2 bundle, with a session that is also saved, reopened
#     and rendered again (tests/ardour/session-check.lua);
#   - the LV2 build's window in jalv.gtk3 with audio from JACK's dummy back
#     end (scripts/lv2-window.sh);
#   - the standalone program with a recording on its command line, without a
#     sound server and with JACK's dummy back end: Play and "Learn from this
#     file" pressed by X events, the output ports' audio and the plan checked
#     (scripts/standalone-jack.sh);
#   - the tool's PipeWire export loaded by a private PipeWire daemon (with
#     WirePlumber, under a D-Bus session of its own), noise played through
#     it and recorded, its transfer function held against the chain's own
#     render (tests/cli/test_export_pipewire.cpp);
#   - the standalone program as a live voice processor under a private
#     PipeWire, through PipeWire's JACK: the latency to the sample and the
#     remembered plan (scripts/standalone-pipewire.sh);
#   - the speech/music detector on its labelled set, made from Debian data
#     packages (scripts/build-mode-set.sh; the packages are kept in the cache);
#   - the Debian package and the portable archive (scripts/package.sh, with
#     lintian and the other reviewers' tools), installed and removed on a
#     fresh Debian 12 in a chroot (scripts/package-check.sh).
# Brings the VST3 and LV2 bundles in the build tree up to date first, and
# installs Ardour when it is missing. Prints each tool's verdict; a failing
# check also prints the failing tests' names and the tool's log. Exits
# non-zero when any check fails.
#
#   QMZ_VALIDATORS      the checkers (default: shared/validators beside the clone)
#   QMZ_PLUGINVAL_SEED  pluginval's random seed (default 1): a run is repeatable
#   QMZ_ARDOUR_SECONDS  seconds of audio each Ardour session records (default 5)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$root/scripts/install-deps.sh" ardour python3 gdb

validators="${QMZ_VALIDATORS:-$root/../shared/validators}"
seed="${QMZ_PLUGINVAL_SEED:-1}"
seconds="${QMZ_ARDOUR_SECONDS:-5}"

cmake --build "$build_dir" -j "$jobs" --target QMZuvavu_VST3 QMZuvavu_LV2 QMZuvavu_Standalone qm-zuvavu
vst3="$build_dir/QMZuvavu_artefacts/Release/VST3/QM Zuvavu.vst3"
lv2="$build_dir/QMZuvavu_artefacts/Release/LV2/QM Zuvavu.lv2"

# The downloaded packages the detector's labelled set is made from.
mode_set_debs="${XDG_CACHE_HOME:-$HOME/.cache}/qm-zuvavu/mode-set-debs"

# Every tool runs with a home of its own: the plug-in reads and writes the
# family settings file there, and Ardour its configuration.
work="$build_dir/validate"
# The packages' scripts use the caches in the real home (JUCE, the chroot).
real_cache=(HOME="$HOME")
if [[ -n "${XDG_CACHE_HOME:-}" ]]; then
    real_cache+=(XDG_CACHE_HOME="$XDG_CACHE_HOME")
else
    real_cache=(-u XDG_CACHE_HOME "${real_cache[@]}")
fi
rm -rf "$work"
mkdir -p "$work/home/config" "$work/home/cache"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work"

passed=()
failed=()
started=$SECONDS
verdict() # name PASS|FAIL text; returns 1 for FAIL
{
    echo "validate: $1: $2${3:+ ($3)} [$((SECONDS - started)) s]"
    if [[ "$2" == PASS ]]; then
        passed+=("$1")
        return 0
    fi
    failed+=("$1")
    return 1
}
show_log() # file
{
    echo "---- $1" >&2
    cat "$1" >&2
    echo "----" >&2
}

#-------------------------------------------------------------------------------
# The validator's log is judged by scripts/vst3-verdict.sh.
vst3_validator()
{
    local name="vst3-validator -e" log="$work/vst3-validator.log" rc=0 judged
    "$validators/vst3-validator" -e "$vst3" >"$log" 2>&1 || rc=$?
    if judged=$(bash "$root/scripts/vst3-verdict.sh" "$log" "$rc"); then
        verdict "$name" PASS "$judged"
        return
    fi
    verdict "$name" FAIL "$(head -n 1 <<<"$judged")" || true
    tail -n +2 <<<"$judged"
    show_log "$log"
}

#-------------------------------------------------------------------------------
# pluginval announces each test with "Starting tests in: pluginval / NAME..."
# and reports a failure as "!!! Test N failed: ..." or "*** FAILED...". It
# runs under gdb, so that a crash leaves its stack in the log.
run_pluginval()
{
    local name="pluginval, strictness 10, editor tests" out="$work/pluginval" rc attempt crash notes=""
    mkdir -p "$out"
    printf '%s\n' 'handle SIGPIPE nostop noprint pass' run 'if $_isvoid($_exitcode)' '  bt 40' end >"$out/gdb.cmd"
    for attempt in 1 2 3; do
        rc=0
        # Its options can also come from the environment; only the command line counts here.
        env -u SKIP_GUI_TESTS -u REPEAT -u RANDOMISE -u DISABLED_TESTS -u SAMPLE_RATES -u BLOCK_SIZES -u DATA_FILE \
            -u VST3VALIDATOR -u TIMEOUT_MS \
            xvfb-run -a gdb -q -batch -return-child-result -x "$out/gdb.cmd" --args "$validators/pluginval" \
            --strictness-level 10 --random-seed "$seed" --timeout-ms 120000 --validate "$vst3" \
            >"$out/console.log" 2>&1 || rc=$?
        crash=$(sed -n '/received signal SIG/,$p' "$out/console.log")
        # pluginval 1.0.3's own JUCE run loop now and then calls into its
        # VST3 run-loop object after the last plug-in instance has gone and
        # taken that object with it. Such a crash, with no frame of the
        # plug-in on the stack, is pluginval's: the run is tried again.
        if [[ -n "$crash" ]] && grep -q 'juce::RunLoop::Impl' <<<"$crash" && ! grep -q 'QM Zuvavu' <<<"$crash"; then
            notes+="; attempt $attempt: pluginval crashed in its own run loop after the plug-in was gone"
            continue
        fi
        break
    done
    if [[ -n "$crash" && "$rc" -eq 0 ]]; then
        rc=139
    fi

    local failures
    failures=$(awk '
        /^Starting tests in: / { test = $0; sub(/^Starting tests in: (pluginval \/ )?/, "", test); sub(/\.\.\.$/, "", test) }
        /^!!! Test [0-9]+ failed/ || /^\*\*\* FAILED/ {
            if (!(test in count)) { order[++tests] = test; first[test] = $0 }
            ++count[test]
        }
        END { for (i = 1; i <= tests; ++i) print order[i] " -- " count[order[i]] " failure(s), the first: " first[order[i]] }
    ' "$out/console.log")

    if [[ "$rc" -eq 0 && -z "$failures" ]] && grep -q '^Starting tests in: pluginval / Editor\.\.\.$' "$out/console.log"; then
        verdict "$name" PASS "seed $seed$notes"
        return
    fi
    verdict "$name" FAIL "exit code $rc, seed $seed$notes" || true
    if [[ -n "$failures" ]]; then
        echo "$failures" | sed 's/^/  failed: /'
    fi
    # A crash leaves the test it happened in without its "Completed" line.
    local last
    last=$(sed -n 's/^Starting tests in: \(pluginval \/ \)\{0,1\}\(.*\)\.\.\.$/\2/p' "$out/console.log" | tail -n 1)
    if [[ -n "$last" ]] && ! grep -qF "Completed tests in pluginval / $last" "$out/console.log"; then
        echo "  failed: $last -- did not complete (exit code $rc)"
    fi
    if ! grep -q '^Starting tests in: pluginval / Editor\.\.\.$' "$out/console.log"; then
        echo "  failed: the editor tests did not run"
    fi
    show_log "$out/console.log"
}

#-------------------------------------------------------------------------------
# Ardour 7.3's Lua session tool is unreliable in two ways, with Ardour's own
# plug-ins or none at all as much as with this one: about one render in ten
# corrupts its heap and the tool crashes soon after, and closing a session
# often hangs. So a run that dies before its verdict is tried again, six times
# at most, and a run that has printed its verdict gets a few seconds and is
# then stopped. The checkers' own Ardour check retries in the same way.
ardour_attempts=6

ardour_vst3()
{
    local name="Ardour session, VST3" log="$work/ardour-vst3.log" rc=0
    ARDOUR_CHECK_ATTEMPTS=$ardour_attempts "$validators/ardour-check/run.sh" "$vst3" "QM Zuvavu" "$seconds" \
        >"$log" 2>&1 || rc=$?
    local last
    last=$(tail -n 1 "$log")
    if [[ "$rc" -eq 0 && "$last" == PASS:* ]]; then
        verdict "$name" PASS "${last#PASS: }"
        return
    fi
    verdict "$name" FAIL "${last#FAIL: }" || true
    show_log "$log"
    local attempt
    for attempt in "$work"/ardour-check.*/attempt*.log; do
        if [[ -f "$attempt" ]]; then
            show_log "$attempt"
        fi
    done
}

#-------------------------------------------------------------------------------
# ardour7-lua runs tests/ardour/session-check.lua twice: "make" builds the
# session, records, renders and saves; "reopen" opens the saved session and
# renders again. Each run prints its verdict before it closes the session.
ardour_session() # phase dir uri preset; prints the verdict, "pass" or "fail <reason>"
{
    local phase="$1" dir="$2" uri="$3" preset="$4" attempt log outcome=""
    for ((attempt = 1; attempt <= ardour_attempts; ++attempt)); do
        log="$dir/$phase-$attempt.log"
        if [[ "$phase" == make ]]; then
            rm -rf "$dir/run"
        else
            rm -f "$dir/run/renders/reopened.wav"
        fi
        ardour7-lua "$root/tests/ardour/session-check.lua" "$phase" "$dir/run" "$uri" LV2 "$seconds" "$preset" \
            "Pink Noise" >"$log" 2>&1 &
        local pid=$! waited=0 grace=5 limit=$((seconds + 240)) rc=0
        while kill -0 "$pid" 2>/dev/null; do
            if grep -q '^QMZ verdict ' "$log"; then
                ((grace-- > 0)) || break
            fi
            ((waited++ < limit)) || break
            sleep 1
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            sleep 2
            kill -KILL "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || rc=$?
        outcome=$(sed -n 's/^QMZ verdict //p' "$log" | head -n 1)
        if [[ -n "$outcome" ]]; then
            break
        fi
        echo "  $phase: attempt $attempt ended without a verdict (exit code $rc, at step" \
            "'$(sed -n 's/^QMZ step //p' "$log" | tail -n 1)')" >>"$dir/details"
    done
    sed -n 's/^QMZ \(step\|verdict\) .*//; t; s/^QMZ /  /p' "$log" >>"$dir/details"
    echo "$log" >>"$dir/logs"
    echo "${outcome:-fail no verdict in $ardour_attempts attempts}"
}

ardour_lv2()
{
    local name="Ardour session, LV2" dir="$work/ardour-lv2"
    local uri preset="9d3c5a0e-6f1b-4e57-b2a8-41c07d9e6a3f"
    uri=$(awk '/^<.*>$/ { subject = $0 } /a lv2:Plugin/ { gsub(/[<>]/, "", subject); print subject; exit }' \
        "$lv2/manifest.ttl")
    mkdir -p "$dir/lv2" "$dir/config/ardour7/export" "$dir/cache"
    : >"$dir/details"
    : >"$dir/logs"
    cp -R "$lv2" "$dir/lv2/"
    # Float samples, so that NaN and Inf reach the render; the file is named
    # after the range alone.
    cat >"$dir/config/ardour7/export/qmz-float.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="QM Zuvavu check, float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="0" path=""/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
EOF

    local outcome
    export XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" LV2_PATH="$dir/lv2"
    outcome=$(ardour_session make "$dir" "$uri" "$preset")
    # The saved session must carry the plug-in's own state.
    if [[ "$outcome" == pass ]] && ! grep -qs "state:state" "$dir"/run/session/plugins/*/state*/state.ttl; then
        outcome="fail the saved session holds no state of the plug-in"
    fi
    if [[ "$outcome" == pass ]]; then
        outcome=$(ardour_session reopen "$dir" "$uri" "$preset")
    fi
    export XDG_CONFIG_HOME="$HOME/config" XDG_CACHE_HOME="$HOME/cache"
    unset LV2_PATH

    if [[ "$outcome" == pass ]]; then
        verdict "$name" PASS "loaded <$uri>, rendered through it, reopened the saved session, rendered alike"
        cat "$dir/details"
        return
    fi
    verdict "$name" FAIL "${outcome#fail }" || true
    cat "$dir/details"
    local log
    while read -r log; do
        show_log "$log"
    done <"$dir/logs"
}

#-------------------------------------------------------------------------------
# The LV2 build's own window in Debian's jalv.gtk3 with JACK's dummy back end:
# painted at its size, audio running through it while open, a clean close.
lv2_window()
{
    local name="lv2-window (jalv.gtk3)" result rc=0
    result=$(bash "$root/scripts/lv2-window.sh" "$lv2" "$work/lv2-window" 2>"$work/lv2-window.err") || rc=$?
    if ((rc == 0)); then
        verdict "$name" PASS "$result"
        return
    fi
    verdict "$name" FAIL "exit code $rc" || true
    show_log "$work/lv2-window.err"
}

#-------------------------------------------------------------------------------
# The standalone program with a recording, played and learned from by X events.
standalone_jack()
{
    local name="standalone program (JACK dummy)" result rc=0
    result=$(bash "$root/scripts/standalone-jack.sh" "$build_dir/QMZuvavu_artefacts/Release/Standalone/QM Zuvavu" \
        "$build_dir/qm-zuvavu" "$work/standalone-jack" 2>"$work/standalone-jack.err") || rc=$?
    if ((rc == 0)); then
        verdict "$name" PASS "$result"
        return
    fi
    verdict "$name" FAIL "exit code $rc" || true
    show_log "$work/standalone-jack.err"
}

#-------------------------------------------------------------------------------
# The PipeWire export through the real daemon; here its absence is a failure,
# not a skipped test.
pipewire_export()
{
    local name="PipeWire export (private daemon)" log="$work/pipewire-export.log" rc=0
    cmake --build "$build_dir" -j "$jobs" --target qmz_cli_tests >"$log" 2>&1 || rc=$?
    if ((rc == 0)); then
        QMZ_REQUIRE_PIPEWIRE=1 "$build_dir/qmz_cli_tests" --gtest_filter='PipeWireExport.*' >>"$log" 2>&1 || rc=$?
    fi
    local figure
    figure=$(sed -n 's/^PipeWire against the chain.s static render, //p' "$log" | tail -n 1)
    if ((rc == 0)) && [[ -n "$figure" ]]; then
        verdict "$name" PASS "$figure"
        return
    fi
    verdict "$name" FAIL "exit code $rc" || true
    show_log "$log"
}

#-------------------------------------------------------------------------------
# The packages, built and checked by their own scripts, which print a line per
# check; the chroot needs root.
packages()
{
    local name="packages (package.sh, package-check.sh)" log="$work/packages.log" rc=0 sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo=(sudo)
    fi
    {
        env "${real_cache[@]}" bash "$root/scripts/package.sh" &&
            "${sudo[@]}" env "${real_cache[@]}" QMZ_BUILD_DIR="$build_dir" QMZ_VALIDATORS="$validators" \
                bash "$root/scripts/package-check.sh"
    } >"$log" 2>&1 || rc=$?
    if ((rc == 0)); then
        verdict "$name" PASS "$(grep -c ': PASS' "$log") checks passed; $(tail -n 1 "$log" | sed 's/^package-check: //')"
        return
    fi
    verdict "$name" FAIL "exit code $rc" || true
    grep -E '^(package|package-check): .*FAIL' "$log" | sed 's/^/  failed: /'
    show_log "$log"
}

#-------------------------------------------------------------------------------
# The standalone program in Live input under PipeWire.
standalone_pipewire()
{
    local name="standalone program (PipeWire, Live input)" result rc=0
    result=$(bash "$root/scripts/standalone-pipewire.sh" \
        "$build_dir/QMZuvavu_artefacts/Release/Standalone/QM Zuvavu" "$build_dir/qm-zuvavu" \
        "$work/standalone-pipewire" 2>"$work/standalone-pipewire.err") || rc=$?
    if ((rc == 0)); then
        verdict "$name" PASS "$result"
        return
    fi
    verdict "$name" FAIL "exit code $rc" || true
    show_log "$work/standalone-pipewire.err"
}

#-------------------------------------------------------------------------------
# The speech/music detector measured on its labelled set: voices and music of
# Debian's data packages, clean and with noise, hum and a tonal fault. The
# test prints the confusion table and fails under 95 % right.
mode_detector()
{
    local name="speech/music detector (labelled set)" log="$work/mode-detector.log" rc=0 set="$build_dir/mode-set"
    {
        mkdir -p "$mode_set_debs" &&
            rm -rf "$set" && mkdir -p "$set" && ln -s "$mode_set_debs" "$set/debs" &&
            bash "$root/scripts/build-mode-set.sh" "$set" &&
            cmake --build "$build_dir" -j "$jobs" --target qmz_core_tests &&
            "$build_dir/qmz_core_tests" --gtest_filter='ModeDetector.IsRightOnTheLabelledSet*'
    } >"$log" 2>&1 || rc=$?
    local figure
    figure=$(grep -E '^[0-9]+ of [0-9]+ right' "$log" | tail -n 1)
    if ((rc == 0)) && [[ -n "$figure" ]] && ! grep -q '\[  SKIPPED' "$log"; then
        verdict "$name" PASS "$figure"
        rm -rf "$set"
        return
    fi
    verdict "$name" FAIL "exit code $rc" || true
    show_log "$log"
}

for check in vst3_validator run_pluginval ardour_vst3 ardour_lv2 lv2_window standalone_jack standalone_pipewire pipewire_export mode_detector packages; do
    started=$SECONDS
    "$check"
done

echo "validate: ${#passed[@]} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
