#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a tree of their own (build-fuzz)
# and runs each for a bounded time on a copy of the seed corpus in
# tests/fuzz/corpus, which is never written to. Fails when a target finds a
# crash, a broken check, a leak, a timeout or runs out of memory; the input
# that did it is left in build-fuzz/fuzz-run/<target>/artifacts.
#
#   QMZ_FUZZ_SECONDS   time per target at most (default 60)
#   QMZ_FUZZ_RUNS      inputs per target (default: about 30 s of each here)
#   QMZ_FUZZ_SEED      libFuzzer's seed (default 1): with a fixed seed and a
#                      fixed number of runs a run is repeatable, so CI does not
#                      pass or fail by chance; set 0 for a random exploration.
#   QMZ_FUZZ_BUILD_DIR build tree (default build-fuzz)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QMZ_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${QMZ_JOBS:-2}"
seconds="${QMZ_FUZZ_SECONDS:-60}"
seed="${QMZ_FUZZ_SEED:-1}"

# Same ccache keys as the main build script, so a second clone reuses objects.
export CCACHE_BASEDIR="$root"

bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev

cmake_args=(-S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DQMZ_FUZZ=ON -DQMZ_TSAN=OFF -DQMZ_BUILD_PLUGIN=ON -DQMZ_BUILD_TESTS=OFF -DQMZ_BUILD_BENCHMARKS=OFF)
if [[ -n "${JUCE_DIR:-}" ]]; then
    cmake_args+=("-DJUCE_DIR=$JUCE_DIR")
else
    cmake_args+=("-DQMZ_JUCE_SOURCE=$(bash "$root/scripts/fetch-juce.sh")")
fi
CC=clang CXX=clang++ cmake "${cmake_args[@]}" "$@"
cmake --build "$build_dir" -j "$jobs" --target qmz_fuzz_text qmz_fuzz_numbers qmz_fuzz_state

# The processor reads the shared settings file; the runs get a home of their own.
run_root="$build_dir/fuzz-run"
export HOME="$run_root/home" XDG_CONFIG_HOME="$run_root/home/config" XDG_CACHE_HOME="$run_root/home/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

failed=()
run_target() # name corpus-folder max-len runs
{
    local name="$1" seeds="$root/tests/fuzz/corpus/$2" max_len="$3" runs="${QMZ_FUZZ_RUNS:-$4}"
    local work="$run_root/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp -R "$seeds/." "$work/corpus/"

    local args=(-max_total_time="$seconds" -runs="$runs" -seed="$seed" -rss_limit_mb=2048 -timeout=10 -max_len="$max_len"
                -print_final_stats=1 -artifact_prefix="$work/artifacts/")
    if [[ -f "$root/tests/fuzz/$2.dict" ]]; then
        args+=(-dict="$root/tests/fuzz/$2.dict")
    fi

    echo "fuzz: $name, $runs inputs (at most ${seconds} s), seed $seed" >&2
    if ! "$build_dir/fuzz/$name" "${args[@]}" "$work/corpus" >"$work/log.txt" 2>&1; then
        tail -n 60 "$work/log.txt" >&2
        echo "fuzz: $name FAILED; the input is in $work/artifacts, the whole log in $work/log.txt" >&2
        failed+=("$name")
        return
    fi
    grep -E '^stat::|^Done' "$work/log.txt" >&2 || true
}

run_target qmz_fuzz_text text 4096 200000
run_target qmz_fuzz_numbers numbers 4096 200000
run_target qmz_fuzz_state state 16384 25000

if ((${#failed[@]} > 0)); then
    echo "fuzz: findings in ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: no findings" >&2
