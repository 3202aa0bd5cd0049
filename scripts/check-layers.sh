#!/usr/bin/env bash
# Fails when a source folder includes a folder above it. Each layer may use the
# ones below it only, so that the core builds without the framework, the
# window's picture without the processor, and the processor without its window.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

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
    forbidden=(${rule#*:})
    # family/ui is its own layer: family's rule reads only family's own files.
    files=$(git ls-files "$folder/*.cpp" "$folder/*.h" | grep -v '^family/ui/' || true)
    [[ "$folder" == family/ui ]] && files=$(git ls-files "$folder/*.cpp" "$folder/*.h")
    for below in "${forbidden[@]}"; do
        if [[ -n "$files" ]] && found=$(grep -Hn "^#include \"$below/" $files); then
            echo "$folder/ must not include $below/:" >&2
            echo "$found" >&2
            status=1
        fi
    done
done
exit $status
