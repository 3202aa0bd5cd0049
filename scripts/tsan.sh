#!/usr/bin/env bash
# Builds the core tests and the processor's own tests with ThreadSanitizer in a
# tree of their own (build-tsan) and runs them through ctest, which gives every
# test HOME and XDG_CONFIG_HOME inside the build tree. The processor's tests
# include the hand-overs between a test's audio thread and its message thread.
# Any report fails the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/preamble.sh"
build_dir="${QMZ_TSAN_BUILD_DIR:-$root/build-tsan}"

install_deps

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQMZ_TSAN=ON -DQMZ_FUZZ=OFF -DQMZ_BUILD_TESTS=ON -DQMZ_BUILD_PLUGIN=ON -DQMZ_BUILD_BENCHMARKS=OFF \
    "$(bash "$root/scripts/juce-cmake-arg.sh")" "$@"
cmake --build "$build_dir" -j "$jobs" --target qmz_core_tests qmz_plugin_tests qm-zuvavu

# A report makes the test's process exit non-zero; second_deadlock_stack gives
# both stacks of a lock-order report. Only the two test binaries built here run
# (the host test, the offline tool's tests and the LV2 check are not built
# here), then the offline tool itself on a batch.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=0 second_deadlock_stack=1 exitcode=66}"
run=(ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -L '^qmz_(core|plugin)_tests$')
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
    run=(xvfb-run -a "${run[@]}")
fi
"${run[@]}"

# The offline tool's batch runs several files' commands on threads at once: the
# demo's files, learned three at a time with every output (plans, pictures, a
# loudness target), then analysed. Any report fails the run.
batch="$build_dir/tsan-batch"
rm -rf "$batch"
private_home "$build_dir/tsan-home"
"$build_dir/qm-zuvavu" demo "$batch/in" >/dev/null
"$build_dir/qm-zuvavu" learn "$batch/in" --out-dir "$batch/out" --plan-out .plan --picture -graph.png \
    --loudness -16 --jobs 3 >/dev/null
"$build_dir/qm-zuvavu" analyse "$batch/in" --jobs 3 >/dev/null
echo "tsan: the offline tool's batch ran without a report"
