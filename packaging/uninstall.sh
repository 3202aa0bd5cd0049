#!/bin/sh
# Removes what install.sh installed: for this user or, with --system, from
# /usr/local. It removes exactly the files on install.sh's list and then the
# folders that install.sh made, when they are empty; nothing else is touched.
set -eu

system=0
quiet=0
for arg in "$@"; do
    case "$arg" in
        --system) system=1 ;;
        --quiet) quiet=1 ;;
        -h | --help)
            sed -n '2,/^set -eu$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
            exit 0
            ;;
        *)
            echo "uninstall.sh: unknown option \"$arg\" (use --system, or nothing for this user)" >&2
            exit 2
            ;;
    esac
done

if [ "$system" = 1 ]; then
    data=/usr/local/share
    if [ "$(id -u)" != 0 ]; then
        echo "uninstall.sh: --system removes files from /usr/local: run it as root" >&2
        exit 1
    fi
else
    data=${XDG_DATA_HOME:-$HOME/.local/share}
fi
record=$data/qm-zuvavu
list=$record/installed

if [ ! -f "$list" ]; then
    echo "uninstall.sh: QM Zuvavu is not installed here (no $list)" >&2
    exit 1
fi

# Paths may hold spaces ("QM Zuvavu.vst3"): one per line, never split.
grep '^file ' "$list" | cut -c6- | while IFS= read -r path; do
    rm -rf "$path"
done

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$data/applications" 2>/dev/null || true
fi
grep '^cache ' "$list" | cut -c7- | while IFS= read -r cache; do
    if ! ls "$(dirname "$cache")"/*.desktop >/dev/null 2>&1; then
        rm -f "$cache"
    fi
done

dirs=$(grep '^dir ' "$list" | cut -c5- | sort -r) || true
rm -f "$list" "$record/uninstall.sh"
# The deepest folders first (a child sorts after its parent), so that each
# parent is empty by its turn; a folder that holds anything else stays.
printf '%s\n' "$dirs" | while IFS= read -r dir; do
    if [ -n "$dir" ]; then
        rmdir "$dir" 2>/dev/null || true
    fi
done

if [ "$quiet" = 0 ]; then
    if [ "$system" = 1 ]; then
        echo "Uninstalled QM Zuvavu from /usr/local"
    else
        echo "Uninstalled QM Zuvavu from this user's folders"
    fi
fi
