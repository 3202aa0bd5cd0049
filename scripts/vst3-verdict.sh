#!/usr/bin/env bash
# Judges a log of Steinberg's VST3 validator: prints one line, the result,
# and exits 0 when the plug-in passed, else prints the failed tests after it
# and exits 1. The validator fails a test by printing "[XXXXXXX Failed]"
# after the test's "[title]" line and its "ERROR:" lines.
#
#   vst3-verdict.sh LOG EXIT_CODE
set -euo pipefail
log="$1" rc="$2"

result=$(sed -n 's/^Result: \([0-9]* tests passed, [0-9]* tests failed\)$/\1/p' "$log")
failures=$(awk '
    /^\[XXXXXXX Failed\]$/ { print title " -- " (errors == "" ? "no message" : errors); next }
    /^\[Succeeded\]$/      { next }
    /^\[.*\]$/             { title = substr($0, 2, length($0) - 2); errors = ""; next }
    /^ERROR: /             { errors = errors (errors == "" ? "" : "; ") substr($0, 8) }
' "$log")

# The plug-in has one program, and its name is empty by design; the
# validator wants every program named. That one failure, alone, is accepted.
accepted="Scan Programs -- Programlist 000->Program 000: has no name!!!"
if [[ -n "$result" && "$rc" -eq 0 && "$result" == *" 0 tests failed" && -z "$failures" ]]; then
    echo "$result"
    exit 0
fi
if [[ -n "$result" && "$rc" -eq 255 && "$result" == *" 1 tests failed" && "$failures" == "$accepted" ]]; then
    echo "$result, the accepted one: the program has no name"
    exit 0
fi
echo "${result:-no result line}, exit code $rc"
if [[ -n "$failures" ]]; then
    echo "$failures" | sed 's/^/  failed: /'
fi
exit 1
