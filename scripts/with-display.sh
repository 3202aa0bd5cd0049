#!/usr/bin/env bash
# Runs a command with an X display: the session's own when there is one (as
# under scripts/test.sh, which starts one virtual display for the whole suite),
# else a virtual display of its own. ctest runs the window tests through it, so
# they also pass when ctest is started without a display.
set -euo pipefail
if [[ -n "${DISPLAY:-}" ]]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
