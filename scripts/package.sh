#!/usr/bin/env bash
# Builds the Release build and from it, in dist/:
#   - qm-zuvavu_<VERSION>_amd64.deb, the Debian package: the plug-in in
#     /usr/lib/vst3 and /usr/lib/lv2, the tool and the standalone program in
#     /usr/bin, the program's menu entry, icon and AppStream metainfo, man
#     pages and bash completion made from the help texts the programs print,
#     and the copyright and changelog in /usr/share/doc/qm-zuvavu;
#   - qm-zuvavu-<VERSION>-linux-x86_64.tar.xz, the portable archive, with
#     install.sh and uninstall.sh (per user, or --system for /usr/local) and
#     LIBRARIES, the shared libraries it needs.
# Then checks them as a packager's reviewer would: lintian with no error and
# no warning, desktop-file-validate, appstreamcli validate, man's warnings.
# Exits non-zero when a check fails.
#
#   QMZ_DIST_DIR   where the packages go (default: dist/ in the clone)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$root/scripts/install-deps.sh" dpkg-dev lintian desktop-file-utils appstream librsvg2-bin python3 man-db \
    groff-base xz-utils

started=$SECONDS
cmake --build "$build_dir" -j "$jobs" --target QMZuvavu_VST3 QMZuvavu_LV2 QMZuvavu_Standalone qm-zuvavu
built=$((SECONDS - started))

version=$(head -n 1 "$root/VERSION")
artefacts="$build_dir/QMZuvavu_artefacts/Release"
dist="${QMZ_DIST_DIR:-$root/dist}"
work="$build_dir/package"
rm -rf "$work"
mkdir -p "$work" "$dist"

# The date of the last commit dates the pages, the changelog and the release,
# so that the same sources make the same packages.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"
day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

#-------------------------------------------------------------------------------
# The tree both packages are made from, laid out as under /usr.
tree="$work/usr"
mkdir -p "$tree/bin" "$tree/lib/vst3" "$tree/lib/lv2" "$tree/share/man/man1" "$tree/share/applications" \
    "$tree/share/metainfo" "$tree/share/bash-completion/completions" "$tree/share/doc/qm-zuvavu"

cp -R "$artefacts/VST3/QM Zuvavu.vst3" "$tree/lib/vst3/"
cp -R "$artefacts/LV2/QM Zuvavu.lv2" "$tree/lib/lv2/"
install -m 755 "$build_dir/qm-zuvavu" "$tree/bin/qm-zuvavu"
install -m 755 "$artefacts/Standalone/QM Zuvavu" "$tree/bin/qm-zuvavu-standalone"
# As dh_strip does: no symbols, no build notes. Plug-ins are loaded, not run.
find "$tree/lib" -name '*.so' -exec strip --remove-section=.comment --remove-section=.note --strip-unneeded {} + \
    -exec chmod 644 {} +
strip --remove-section=.comment --remove-section=.note "$tree/bin/qm-zuvavu" "$tree/bin/qm-zuvavu-standalone"
find "$tree" -type d -exec chmod 755 {} +
find "$tree/lib" -type f ! -name '*.so' -exec chmod 644 {} +

mapfile -t elves < <(find "$tree/bin" "$tree/lib" -type f \( -name '*.so' -o -perm -u+x \) | sort)

packaging="$root/packaging"
python3 "$root/scripts/packaging/from-help.py" man "$tree/bin/qm-zuvavu" "$version" "$day" \
    "$work/qm-zuvavu.1" qm-zuvavu-standalone
python3 "$root/scripts/packaging/from-help.py" man-program "$tree/bin/qm-zuvavu-standalone" \
    "$packaging/qm-zuvavu-standalone.help" "$version" "$day" "$work/qm-zuvavu-standalone.1" qm-zuvavu
python3 "$root/scripts/packaging/from-help.py" completion "$tree/bin/qm-zuvavu" \
    "$tree/share/bash-completion/completions/qm-zuvavu"
for page in qm-zuvavu qm-zuvavu-standalone; do
    gzip -9n <"$work/$page.1" >"$tree/share/man/man1/$page.1.gz"
done

install -m 644 "$packaging/audio.quenmoor.qmzuvavu.desktop" "$tree/share/applications/"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$day/" "$packaging/audio.quenmoor.qmzuvavu.metainfo.xml.in" \
    >"$tree/share/metainfo/audio.quenmoor.qmzuvavu.metainfo.xml"
mkdir -p "$tree/share/icons/hicolor/scalable/apps"
install -m 644 "$packaging/qm-zuvavu.svg" "$tree/share/icons/hicolor/scalable/apps/qm-zuvavu.svg"
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "$tree/share/icons/hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$packaging/qm-zuvavu.svg" \
        -o "$tree/share/icons/hicolor/${size}x${size}/apps/qm-zuvavu.png"
done

install -m 644 "$packaging/copyright" "$tree/share/doc/qm-zuvavu/copyright"
python3 "$root/scripts/packaging/changelog.py" "$root" "$version" "$SOURCE_DATE_EPOCH" |
    gzip -9n >"$tree/share/doc/qm-zuvavu/changelog.gz"
find "$tree/share" -type f -exec chmod 644 {} +
find "$tree" -type d -exec chmod 755 {} +

#-------------------------------------------------------------------------------
# Dependencies. dpkg-shlibdeps reads the libraries the binaries link; JUCE
# opens the X11 libraries itself when a window opens, so those are found by
# name in the binaries and mapped to the packages that hold them here. JACK
# is opened only when present: the program runs without it.
optional_runtime='^libjack\.so\.'
shlibs_dir="$work/shlibs"
mkdir -p "$shlibs_dir/debian"
printf 'Source: qm-zuvavu\n\nPackage: qm-zuvavu\nArchitecture: amd64\n' >"$shlibs_dir/debian/control"
depends=$(cd "$shlibs_dir" && dpkg-shlibdeps -O "${elves[@]}" 2>"$work/shlibdeps.log" |
    sed -n 's/^shlibs:Depends=//p') || {
    cat "$work/shlibdeps.log" >&2
    exit 1
}

package_of() # soname: the installed package that holds it, or nothing
{
    local path candidate
    path=$(ldconfig -p | awk -v s="$1" '$1 == s && /x86-64/ { print $NF; exit }')
    [[ -n "$path" ]] || return 0
    # With merged /usr a library's path may be either of two.
    for candidate in "$path" "/usr$path" "${path#/usr}" "$(readlink -f "$path")"; do
        if dpkg-query -S "$candidate" >"$work/owner" 2>/dev/null; then
            sed -n '1s/:.*//p' "$work/owner"
            return 0
        fi
    done
}

needed=$(for elf in "${elves[@]}"; do objdump -p "$elf" | awk '$1 == "NEEDED" { print $2 }'; done | sort -u)
opened=$(for elf in "${elves[@]}"; do strings -a "$elf"; done | grep -E '^lib[A-Za-z0-9_+-]+\.so\.[0-9]+$' | sort -u |
    grep -vxF -f <(echo "$needed") || true)
runtime_packages=()
library_lines=()
for soname in $opened; do
    if [[ "$soname" =~ $optional_runtime ]]; then
        continue
    fi
    package=$(package_of "$soname")
    if [[ -z "$package" ]]; then
        echo "package: $soname, which the binaries open at run time, is not installed here" >&2
        exit 1
    fi
    runtime_packages+=("$package")
    library_lines+=("$soname $package")
done
mapfile -t runtime_packages < <(printf '%s\n' "${runtime_packages[@]}" | sort -u)
depends="$depends$(printf ', %s' "${runtime_packages[@]}")"

#-------------------------------------------------------------------------------
# The Debian package.
deb_root="$work/deb"
mkdir -p "$deb_root/DEBIAN"
cp -a "$tree" "$deb_root/usr"
installed_size=$(du -sk --apparent-size "$deb_root/usr" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
    "$packaging/control.in" >"$deb_root/DEBIAN/control"
(cd "$deb_root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$deb_root/DEBIAN/md5sums"
chmod 644 "$deb_root/DEBIAN/control" "$deb_root/DEBIAN/md5sums"
deb="$dist/qm-zuvavu_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$deb" >/dev/null
echo "package: built $deb"

#-------------------------------------------------------------------------------
# The portable archive.
archive_name="qm-zuvavu-$version-linux-x86_64"
archive_root="$work/archive/$archive_name"
mkdir -p "$archive_root/share" "$archive_root/vst3" "$archive_root/lv2"
cp -a "$tree/bin" "$archive_root/bin"
cp -a "$tree/lib/vst3/QM Zuvavu.vst3" "$archive_root/vst3/"
cp -a "$tree/lib/lv2/QM Zuvavu.lv2" "$archive_root/lv2/"
for part in applications icons man metainfo bash-completion; do
    cp -a "$tree/share/$part" "$archive_root/share/"
done
install -m 755 "$packaging/install.sh" "$packaging/uninstall.sh" "$archive_root/"
install -m 644 "$root/LICENSE" "$archive_root/LICENSE"
install -m 644 "$packaging/copyright" "$archive_root/COPYRIGHT"
echo "$version" >"$archive_root/VERSION"
{
    echo "# The shared libraries QM Zuvavu needs, one per line with the Debian package"
    echo "# that holds it; install.sh names the missing ones. libjack.so.0 is optional:"
    echo "# the standalone program offers JACK where it is installed."
    for soname in $needed; do
        echo "$soname $(package_of "$soname")"
    done
    printf '%s\n' "${library_lines[@]}"
} >"$archive_root/LIBRARIES"
cat >"$archive_root/README" <<EOF
QM Zuvavu $version for Linux on x86-64: the VST3 and LV2 plug-in, the
standalone program qm-zuvavu-standalone and the command-line tool qm-zuvavu.

  ./install.sh            installs for you: ~/.vst3, ~/.lv2, ~/.local/bin,
                          the menu entry, icons, man pages and completion
                          under ~/.local/share
  sudo ./install.sh --system    installs for every user under /usr/local
  ./uninstall.sh [--system]     removes what install.sh installed

LIBRARIES lists the shared libraries the programs need; install.sh says which
are missing. Built on Debian 12. Licence: GNU AGPL version 3 or later
(LICENSE); the parts it is built with are in COPYRIGHT.
EOF
chmod -R u+rwX,go+rX,go-w "$work/archive"
archive="$dist/$archive_name.tar.xz"
XZ_OPT="-T$jobs" tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -C "$work/archive" -cJf \
    "$archive" "$archive_name"
echo "package: built $archive"
echo "package: the build brought up to date in $built s, both packages made from it in $((SECONDS - started - built)) s"

#-------------------------------------------------------------------------------
# The reviewer's checks.
failed=0
check() # name command...: runs the command, prints its output when it fails or says anything
{
    local name="$1" out rc=0
    shift
    out=$("$@" 2>&1) || rc=$?
    if ((rc == 0)) && [[ -z "$out" ]]; then
        echo "package: $name: PASS"
    elif ((rc == 0)); then
        echo "package: $name: PASS"
        printf '%s\n' "$out" | sed 's/^/  /'
    else
        echo "package: $name: FAIL (exit code $rc)"
        printf '%s\n' "$out" | sed 's/^/  /'
        failed=1
    fi
}
man_warnings() # page: man's own warnings, as lintian asks for them; any is a failure
{
    local out
    out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
    [[ -z "$out" ]] || {
        echo "$out"
        return 1
    }
}

check "lintian" lintian --fail-on error,warning --tag-display-limit 0 "$deb"
check "desktop-file-validate" desktop-file-validate "$tree/share/applications/audio.quenmoor.qmzuvavu.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$tree/share/metainfo/audio.quenmoor.qmzuvavu.metainfo.xml"
for page in qm-zuvavu qm-zuvavu-standalone; do
    check "man $page" man_warnings "$tree/share/man/man1/$page.1.gz"
done
check "bash completion syntax" bash -n "$tree/share/bash-completion/completions/qm-zuvavu"
for script in install.sh uninstall.sh; do
    check "$script syntax" sh -n "$packaging/$script"
done
# The archive's scripts in a scratch home with a space in its name: the menu
# entry install.sh writes must be valid, and uninstall.sh must leave nothing.
archive_round_trip()
{
    local scratch home out
    scratch=$(mktemp -d "$work/round trip.XXXXXX")
    home="$scratch/home"
    mkdir -p "$scratch/unpacked"
    tar -C "$scratch/unpacked" -xJf "$archive" || return 1
    out=$(HOME="$home" XDG_DATA_HOME="" BASH_COMPLETION_USER_DIR="" sh "$scratch/unpacked/$archive_name/install.sh" 2>&1) ||
        {
            echo "$out"
            return 1
        }
    desktop-file-validate "$home/.local/share/applications/audio.quenmoor.qmzuvavu.desktop" || return 1
    HOME="$home" XDG_DATA_HOME="" sh "$home/.local/share/qm-zuvavu/uninstall.sh" --quiet || return 1
    if [[ -e "$home" ]]; then
        echo "left behind:"
        find "$home"
        return 1
    fi
    rm -rf "$scratch"
}
check "install.sh, uninstall.sh in a scratch home" archive_round_trip
echo "package: Depends: $depends"
exit "$failed"
