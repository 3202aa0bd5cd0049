# Shared by build.sh and test.sh: installs what the build needs, finds JUCE 8
# and configures the build tree. Sourced, not run.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QMZ_BUILD_DIR:-$root/build}"
# Every core of the machine unless QMZ_JOBS says how many.
jobs="${QMZ_JOBS:-$(nproc)}"

# Paths inside the clone become relative in ccache's keys, so another clone of
# the project (CI, a second checkout) reuses the compiled JUCE modules.
export CCACHE_BASEDIR="$root"

bash "$root/scripts/install-deps.sh"

cmake_args=(-S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release)
if [[ -n "${JUCE_DIR:-}" ]]; then
    cmake_args+=("-DJUCE_DIR=$JUCE_DIR")
else
    juce_tree="$(bash "$root/scripts/fetch-juce.sh")"
    cmake_args+=("-DQMZ_JUCE_SOURCE=$juce_tree")
fi

cmake "${cmake_args[@]}" "$@"
