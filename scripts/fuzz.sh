#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a tree of their own (build-fuzz)
# and runs each for a bounded time on a copy of the seed corpus in
# tests/fuzz/corpus, which is never written to (the state target also gets two
# deeply nested chunks generated here, and takes inputs up to 256 KB). Fails when a target finds a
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
source "$(dirname "${BASH_SOURCE[0]}")/preamble.sh"
build_dir="${QMZ_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${QMZ_FUZZ_SECONDS:-60}"
seed="${QMZ_FUZZ_SEED:-1}"

install_deps clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQMZ_FUZZ=ON -DQMZ_TSAN=OFF -DQMZ_BUILD_PLUGIN=ON -DQMZ_BUILD_TESTS=OFF -DQMZ_BUILD_BENCHMARKS=OFF \
    "$(bash "$root/scripts/juce-cmake-arg.sh")" "$@"
cmake --build "$build_dir" -j "$jobs" --target qmz_fuzz_text qmz_fuzz_numbers qmz_fuzz_state qmz_fuzz_audio

# The processor reads the shared settings file; the runs get a home of their own.
run_root="$build_dir/fuzz-run"
private_home "$run_root/home"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# JUCE's binary XML envelope ("VC2!", the text's length, the text, a zero
# byte) around ASCII text.
write_chunk() # text file
{
    local LC_ALL=C # lengths in bytes
    local text="$1"
    local length=${#text}
    {
        printf 'VC2!'
        printf "$(printf '\\x%02x' $((length & 255)) $(((length >> 8) & 255)) $(((length >> 16) & 255)) \
            $(((length >> 24) & 255)))"
        printf '%s' "$text"
        printf '\0'
    } >"$2"
}

# State chunks nested tens of thousands of levels deep (about 210 KB each),
# openly and behind markup that JUCE's reader skips, too large to keep in the
# repository. The reader calls itself once per level, so these reach the depth
# check in front of it, and their mutations what lies behind.
deep_state_seeds() # folder
{
    local header='<?xml version="1.0" encoding="UTF-8"?> '
    local param='<PARAM id="outGain" value="-9"/>'
    local opening closing hidden
    opening=$(printf '<a>%.0s' $(seq 30000))
    closing=$(printf '</a>%.0s' $(seq 30000))
    hidden=$(printf '<a><!--</a>-->%.0s' $(seq 15000))
    write_chunk "$header<STATE>$param$opening$closing</STATE>" "$1/deep-nesting"
    write_chunk "$header<STATE>$param$hidden</STATE>" "$1/deep-nesting-behind-comments"
}

failed=()
run_target() # name corpus-folder max-len runs [rss-limit-mb [malloc-limit-mb]]
{
    local name="$1" seeds="$root/tests/fuzz/corpus/$2" max_len="$3" runs="${QMZ_FUZZ_RUNS:-$4}"
    local rss="${5:-2048}" malloc="${6:-${5:-2048}}"
    local work="$run_root/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp -R "$seeds/." "$work/corpus/"
    if [[ "$2" == state ]]; then
        deep_state_seeds "$work/corpus"
    fi

    local args=(-max_total_time="$seconds" -runs="$runs" -seed="$seed" -rss_limit_mb="$rss" -malloc_limit_mb="$malloc" -timeout=10 -max_len="$max_len"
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
run_target qmz_fuzz_state state 262144 25000
# A file's header may claim any length: a reader that believed one would allocate for it, which the 256 MB cap on
# one allocation (and 1 GB in all) turns into a finding.
run_target qmz_fuzz_audio audio 65536 20000 1024 256

if ((${#failed[@]} > 0)); then
    echo "fuzz: findings in ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: no findings" >&2
