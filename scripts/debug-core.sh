#!/usr/bin/env bash
# Builds the core library and its tests without optimisation (a Debug build at
# -O0; no JUCE, no benchmarks) with GCC in a tree of their own (build-debug)
# and runs them through ctest, which gives every test HOME and XDG_CONFIG_HOME
# inside the build tree. Then the same again with clang in build-debug-clang
# (clang is installed when missing), whose unoptimised code passes vectors
# differently again. Every vector path then runs as the compiler wrote it,
# with no inliner to hide a helper that passes vectors differently from its
# caller, and the path-equality tests hold each path to the portable one.
#
#   QMZ_DEBUG_BUILD_DIR        GCC's build tree (default build-debug)
#   QMZ_DEBUG_CLANG_BUILD_DIR  clang's build tree (default build-debug-clang)
#   QMZ_DEBUG_CLANG=0          GCC only
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/preamble.sh"
gcc_dir="${QMZ_DEBUG_BUILD_DIR:-$root/build-debug}"
clang_dir="${QMZ_DEBUG_CLANG_BUILD_DIR:-$root/build-debug-clang}"

if [[ "${QMZ_DEBUG_CLANG:-1}" == 0 ]]; then
    install_deps
else
    install_deps clang
fi

run_core_tests() # build tree, C compiler, C++ compiler
{
    echo "debug-core: $3 -O0 in $1" >&2
    # CMake takes the compilers from CC and CXX when it first configures a tree. A tree set up earlier with
    # another compiler is configured afresh: naming a new compiler to an existing tree makes CMake drop the
    # tree's settings along with its cache.
    local cache="$1/CMakeCache.txt"
    if [[ -f "$cache" ]]; then
        local cached
        cached="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")"
        if [[ "$(realpath -e "$cached" 2> /dev/null)" != "$(realpath -e "$(command -v "$3")")" ]]; then
            echo "debug-core: $1 was configured with ${cached:-another compiler}; configuring it afresh" >&2
            rm -rf "$cache" "$1/CMakeFiles"
        fi
    fi
    CC="$2" CXX="$3" cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DQMZ_BUILD_PLUGIN=OFF -DQMZ_BUILD_TESTS=ON -DQMZ_BUILD_BENCHMARKS=OFF -DQMZ_TSAN=OFF -DQMZ_FUZZ=OFF
    cmake --build "$1" -j "$jobs" --target qmz_core_tests
    ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

run_core_tests "$gcc_dir" gcc g++

if [[ "${QMZ_DEBUG_CLANG:-1}" == 0 ]]; then
    echo "debug-core: clang skipped (QMZ_DEBUG_CLANG=0)" >&2
else
    run_core_tests "$clang_dir" clang clang++
fi
