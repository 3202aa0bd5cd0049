#!/bin/sh
# Installs QM Zuvavu from this folder, for this user or, with --system, for
# every user of the machine:
#
#                        for this user                  --system (as root)
#   VST3 plug-in         ~/.vst3                        /usr/local/lib/vst3
#   LV2 plug-in          ~/.lv2                         /usr/local/lib/lv2
#   programs             ~/.local/bin                   /usr/local/bin
#   menu entry, icons,   ~/.local/share/...             /usr/local/share/...
#   man pages, completion
#
# Installing again replaces the files of the last install. The list of what
# was installed, and uninstall.sh, stay in share/qm-zuvavu under the prefix;
# uninstall.sh removes exactly those files and the folders it made.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
system=0
flag=""
for arg in "$@"; do
    case "$arg" in
        --system)
            system=1
            flag=--system
            ;;
        -h | --help)
            sed -n '2,/^set -eu$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
            exit 0
            ;;
        *)
            echo "install.sh: unknown option \"$arg\" (use --system, or nothing for this user)" >&2
            exit 2
            ;;
    esac
done

if [ "$system" = 1 ]; then
    prefix=/usr/local
    vst3=$prefix/lib/vst3
    lv2=$prefix/lib/lv2
    data=$prefix/share
    completions=$data/bash-completion/completions
    if [ "$(id -u)" != 0 ]; then
        echo "install.sh: --system writes to $prefix: run it as root (sudo $0 --system)" >&2
        exit 1
    fi
else
    prefix=$HOME/.local
    vst3=$HOME/.vst3
    lv2=$HOME/.lv2
    data=${XDG_DATA_HOME:-$HOME/.local/share}
    completions=${BASH_COMPLETION_USER_DIR:-$data/bash-completion}/completions
fi
bin=$prefix/bin
record=$data/qm-zuvavu
list=$record/installed

# A previous install's files go first, so that none of them stays behind.
if [ -f "$list" ] && [ -x "$record/uninstall.sh" ]; then
    "$record/uninstall.sh" $flag --quiet
fi

made=""
make_dir() # dir: made with its parents; the ones that did not exist are recorded
{
    missing=""
    d=$1
    while [ ! -d "$d" ]; do
        missing="$d
$missing"
        d=$(dirname "$d")
    done
    mkdir -p "$1"
    made="$made$missing"
}

files=""
put() # mode source target
{
    make_dir "$(dirname "$3")"
    install -m "$1" "$2" "$3"
    files="$files$3
"
}

put_tree() # source-folder target-folder: a bundle, copied whole
{
    make_dir "$(dirname "$2")"
    rm -rf "$2"
    cp -R "$1" "$2"
    files="$files$2
"
}

put_tree "$here/vst3/QM Zuvavu.vst3" "$vst3/QM Zuvavu.vst3"
put_tree "$here/lv2/QM Zuvavu.lv2" "$lv2/QM Zuvavu.lv2"
put 755 "$here/bin/qm-zuvavu" "$bin/qm-zuvavu"
put 755 "$here/bin/qm-zuvavu-standalone" "$bin/qm-zuvavu-standalone"
for page in "$here"/share/man/man1/*.1.gz; do
    put 644 "$page" "$data/man/man1/$(basename "$page")"
done
for icon in "$here"/share/icons/hicolor/*/apps/*; do
    size=$(basename "$(dirname "$(dirname "$icon")")")
    put 644 "$icon" "$data/icons/hicolor/$size/apps/$(basename "$icon")"
done
put 644 "$here/share/metainfo/audio.quenmoor.qmzuvavu.metainfo.xml" \
    "$data/metainfo/audio.quenmoor.qmzuvavu.metainfo.xml"
put 644 "$here/share/bash-completion/completions/qm-zuvavu" "$completions/qm-zuvavu"

# The menu entry starts the program by its full path: ~/.local/bin is not on
# every desktop session's PATH.
desktop=$data/applications/audio.quenmoor.qmzuvavu.desktop
make_dir "$(dirname "$desktop")"
# Quoted as the menu entry's format asks; escaped for sed.
program=$(printf '%s' "$bin/qm-zuvavu-standalone" | sed -e 's/[\\"`$]/\\&/g' -e 's/[\\&|]/\\&/g')
sed "s|^Exec=qm-zuvavu-standalone |Exec=\"$program\" |" \
    "$here/share/applications/audio.quenmoor.qmzuvavu.desktop" >"$desktop"
chmod 644 "$desktop"
files="$files$desktop
"

put 755 "$here/uninstall.sh" "$record/uninstall.sh"

# The desktop's caches, where their tools are installed: the MIME cache makes
# "Open with QM Zuvavu" appear; an icon cache that exists must know the icon.
# A cache this install made goes again with it.
caches=""
if command -v update-desktop-database >/dev/null 2>&1; then
    [ -e "$data/applications/mimeinfo.cache" ] || caches="$data/applications/mimeinfo.cache"
    update-desktop-database -q "$data/applications" 2>/dev/null || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$data/icons/hicolor/icon-theme.cache" ]; then
    gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
fi

{
    printf '%s' "$files" | sed 's/^/file /'
    printf '%s\n' "$caches" | sed '/^$/d; s/^/cache /'
    printf '%s' "$made" | sed '/^$/d; s/^/dir /'
} >"$list"

echo "Installed QM Zuvavu $(cat "$here/VERSION"):"
echo "  $vst3/QM Zuvavu.vst3"
echo "  $lv2/QM Zuvavu.lv2"
echo "  $bin/qm-zuvavu, $bin/qm-zuvavu-standalone"
echo "  the menu entry, icons, man pages and completion under $data"
echo "Uninstall with: $record/uninstall.sh${flag:+ $flag}"

# The shared libraries the programs and plug-ins need (see LIBRARIES).
missing=""
while read -r soname package; do
    case "$soname" in '' | '#'*) continue ;; esac
    if ! ldconfig -p 2>/dev/null | grep -q "^[[:space:]]*$soname " &&
        ! /sbin/ldconfig -p 2>/dev/null | grep -q "^[[:space:]]*$soname "; then
        missing="$missing $package"
    fi
done <"$here/LIBRARIES"
if [ -n "$missing" ]; then
    echo "Missing shared libraries; on Debian or Ubuntu install them with:" >&2
    echo "  sudo apt-get install$missing" >&2
fi
case ":$PATH:" in
    *":$bin:"*) ;;
    *) echo "Note: $bin is not on your PATH." >&2 ;;
esac
