#!/usr/bin/env bash
# Builds the core tests with ThreadSanitizer in a tree of their own
# (build-tsan) and runs them through ctest, which gives every test HOME and
# XDG_CONFIG_HOME inside the build tree. Any report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QMZ_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${QMZ_JOBS:-2}"

# Same ccache keys as the main build script, so a second clone reuses objects.
export CCACHE_BASEDIR="$root"

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQMZ_TSAN=ON -DQMZ_FUZZ=OFF -DQMZ_BUILD_TESTS=ON -DQMZ_BUILD_PLUGIN=OFF -DQMZ_BUILD_BENCHMARKS=OFF "$@"
cmake --build "$build_dir" -j "$jobs" --target qmz_core_tests

# A report makes the test's process exit non-zero; second_deadlock_stack gives
# both stacks of a lock-order report.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=0 second_deadlock_stack=1 exitcode=66}"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
