#!/usr/bin/env bash
# Each source folder may include only the folders its rule names (and itself),
# so that the core builds without the framework, the window's picture without
# the processor, and the processor without its window. A folder of sources
# without a rule fails the check, as does including one: a new folder is
# given its place in the layers before anything may use it.
#
#   scripts/check-layers.sh          # the check
#   scripts/check-layers.sh --show   # the rules, which folder includes which, and the largest files
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# folder: the folders its code may include, lowest first ("*": any). A folder
# inside another (family/ui) has its own rule, and its files are not the outer
# folder's.
rules=(
    "simd:"
    "dsp: simd"
    "family: simd dsp"
    "family/ui: simd family"
    "analysis: simd dsp family"
    "library: simd family analysis"
    "picture: simd dsp family family/ui analysis library"
    "plugin: simd dsp family family/ui analysis library"
    "editor: simd dsp family family/ui analysis library picture plugin"
    "offline: simd dsp family family/ui analysis library picture plugin"
    "cli: simd dsp family family/ui analysis library picture plugin offline"
    "standalone: simd dsp family family/ui analysis library picture plugin editor offline"
    "tests: *"
    "bench: *"
)

declare -A may=()
folders=()
for rule in "${rules[@]}"; do
    folder="${rule%%:*}"
    folders+=("$folder")
    may[$folder]="$(echo "${rule#*:}" | xargs)"
done

# The folder whose rule covers a path: the longest folder with a rule it lies in.
layer_of() {
    local path="$1" best="" folder
    for folder in "${folders[@]}"; do
        if [[ "$path" == "$folder/"* && ${#folder} -gt ${#best} ]]; then
            best="$folder"
        fi
    done
    echo "$best"
}

sources=$(git ls-files '*.cpp' '*.h')

# A folder's own files: those whose covering rule is its own.
own_files() {
    local file
    for file in $sources; do
        [[ "$(layer_of "$file")" == "$1" ]] && echo "$file"
    done
    return 0
}

if [[ "${1:-}" == --show ]]; then
    echo "layer rules (each folder may include itself and these):"
    for folder in "${folders[@]}"; do
        printf '  %-12s %s\n' "$folder/" "${may[$folder]:-(nothing)}"
    done
    echo
    set +o pipefail # a folder that includes nothing greps nothing
    for folder in "${folders[@]}"; do
        [[ "${may[$folder]}" == '*' ]] && continue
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

status=0

# Every folder that holds sources has a rule.
for top in $(echo "$sources" | grep / | cut -d/ -f1 | sort -u); do
    if [[ -z "$(layer_of "$top/x")" ]]; then
        echo "$top/ holds sources but has no rule in scripts/check-layers.sh: say which folders it may include." >&2
        status=1
    fi
done

# Every include of a project folder is one its rule allows.
tracked_dirs=" $(echo "$sources" | grep / | cut -d/ -f1 | sort -u | tr '\n' ' ') "
while IFS=: read -r file line include; do
    [[ -z "$file" ]] && continue
    target="${include#*\"}"
    target="${target%%\"*}"
    [[ "$tracked_dirs" == *" ${target%%/*} "* ]] || continue # not a folder of this project
    from=$(layer_of "$file")
    to=$(layer_of "$target")
    [[ -z "$from" ]] && continue # reported above
    [[ "${may[$from]}" == '*' || "$to" == "$from" ]] && continue
    if [[ -z "$to" ]]; then
        echo "$file:$line includes $target, whose folder has no rule in scripts/check-layers.sh." >&2
        status=1
    elif [[ " ${may[$from]} " != *" $to "* ]]; then
        echo "$from/ may not include $to/ (it may include: ${may[$from]:-nothing}):" >&2
        echo "$file:$line:$include" >&2
        status=1
    fi
done < <(echo "$sources" | xargs grep -Hn '^#include "[^"]*/' || true)
exit $status
