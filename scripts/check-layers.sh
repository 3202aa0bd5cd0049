#!/usr/bin/env bash
# Fails when a source folder includes a folder above it. Each layer may use the
# ones below it only, so that the core builds without the framework, the
# window's picture without the processor, and the processor without its window.
#
#   scripts/check-layers.sh          # the check
#   scripts/check-layers.sh --show   # which folder includes which, and the largest files
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

folders=(simd dsp family family/ui analysis library picture plugin editor offline cli standalone)

# A folder's own files: family's rule leaves family/ui out, which has its own.
own_files() {
    if [[ "$1" == family ]]; then
        git ls-files "$1/*.cpp" "$1/*.h" | grep -v '^family/ui/' || true
    else
        git ls-files "$1/*.cpp" "$1/*.h"
    fi
}

if [[ "${1:-}" == --show ]]; then
    set +o pipefail # a folder that includes nothing greps nothing
    for folder in "${folders[@]}"; do
        files=$(own_files "$folder")
        [[ -z "$files" ]] && continue
        # shellcheck disable=SC2086 # one argument per file
        used=$(grep -ohE '^#include "[a-z]+(/ui)?/' $files | sed -E 's/^#include "//; s#/$##' | sort -u |
            grep -vx "$folder" | tr '\n' ' ')
        # shellcheck disable=SC2086 # one argument per file
        lines=$(cat $files | wc -l)
        printf '%-11s %6s lines  includes: %s\n' "$folder/" "$lines" "${used:-(nothing)}"
    done
    echo
    echo "largest files:"
    git ls-files '*.cpp' '*.h' | grep -vE '^(tests|bench)/' | xargs wc -l | grep -v ' total$' | sort -rn | head -8
    exit 0
fi

# folder: the folders its code must not include
rules=(
    "simd: dsp analysis family library picture plugin editor offline cli standalone"
    "dsp: analysis library picture plugin editor offline cli standalone"
    "family: analysis library picture plugin editor offline cli standalone family/ui"
    "family/ui: dsp analysis library picture plugin editor offline cli standalone"
    "analysis: library picture plugin editor offline cli standalone family/ui"
    "library: dsp picture plugin editor offline cli standalone family/ui"
    "picture: plugin editor offline cli standalone"
    "plugin: picture editor offline cli standalone"
    "editor: offline cli standalone"
    "offline: editor cli standalone"
    "cli: editor standalone"
    "standalone: cli"
)

status=0
for rule in "${rules[@]}"; do
    folder="${rule%%:*}"
    read -r -a forbidden <<< "${rule#*:}"
    files=$(own_files "$folder")
    [[ -z "$files" ]] && continue
    for below in "${forbidden[@]}"; do
        # shellcheck disable=SC2086 # one argument per file
        if found=$(grep -Hn "^#include \"$below/" $files); then
            echo "$folder/ must not include $below/:" >&2
            echo "$found" >&2
            status=1
        fi
    done
done
exit $status
