#!/usr/bin/env bash
# A plug-in library shares a host's process with other code: it must carry its
# own FFTW rather than the system's shared one, and show nothing of FFTW, the
# core or JUCE in its dynamic symbol table, where another library's calls
# could bind to it. Takes the libraries to check.
set -euo pipefail
status=0
for library in "$@"; do
    if readelf -d "$library" | grep -q 'NEEDED.*libfftw3'; then
        echo "$library links the system's shared FFTW" >&2
        status=1
    fi
    leaked="$(nm -D --defined-only "$library" | c++filt | grep -E ' (fftwf?_|(shape|span|corvanel|family|design|graph|help|parameter|settings|state|suppressor_detail|juce)::)' || true)"
    if [[ -n "$leaked" ]]; then
        echo "$library exports:" >&2
        echo "$leaked" | head -20 >&2
        status=1
    fi
done
exit "$status"
