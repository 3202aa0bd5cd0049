#!/usr/bin/env bash
# Fails when a source file of the project differs from the repository's
# .clang-format style.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
status=0
while IFS= read -r file; do
    if ! clang-format --dry-run --Werror "$file" > /dev/null 2>&1; then
        echo "not formatted: $file" >&2
        status=1
    fi
done < <(git ls-files '*.cpp' '*.h')
exit $status
