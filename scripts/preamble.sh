# The start that tsan.sh, debug-core.sh and fuzz.sh share, each of which builds
# in a tree of its own. Sourced, not run, right after `set -euo pipefail`: sets
# root and jobs, gives ccache the main build's keys and defines the two steps
# every one of them takes.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QMZ_JOBS:-2}"

# Same ccache keys as the main build script, so a second clone reuses objects.
export CCACHE_BASEDIR="$root"

# What the build needs, and the further Debian packages named.
install_deps() # [package...]
{
    bash "$root/scripts/install-deps.sh" "$@"
}

# HOME and the XDG folders inside the given folder, so that a run never touches
# the real home (the processor reads the shared settings file).
private_home() # folder
{
    export HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
}
