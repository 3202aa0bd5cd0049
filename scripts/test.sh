#!/usr/bin/env bash
# Command 2: builds everything and runs the whole test suite. Tests run with
# HOME and XDG_CONFIG_HOME inside the build tree, never the user's own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cmake --build "$build_dir" -j "$jobs"

# Plug-in code may open windows in later tests; a virtual display keeps the
# suite independent of the session it runs in.
run=(ctest --test-dir "$build_dir" --output-on-failure -j "$jobs")
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
    run=(xvfb-run -a "${run[@]}")
fi
"${run[@]}"
