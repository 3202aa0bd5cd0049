#!/usr/bin/env bash
# Prints the CMake argument that tells a build tree where JUCE 8 is: the
# installed JUCE when JUCE_DIR is set, else the source tree that
# scripts/fetch-juce.sh unpacks (downloading it once).
set -euo pipefail
if [[ -n "${JUCE_DIR:-}" ]]; then
    echo "-DJUCE_DIR=$JUCE_DIR"
else
    echo "-DQMZ_JUCE_SOURCE=$(bash "$(dirname "${BASH_SOURCE[0]}")/fetch-juce.sh")"
fi
