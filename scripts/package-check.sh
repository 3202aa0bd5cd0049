#!/usr/bin/env bash
# Installs the packages that scripts/package.sh made on a fresh Debian 12, as
# a user would, and checks what the user gets:
#   - the Debian package: apt-get install ./qm-zuvavu_*.deb pulls only
#     Debian's packages; the tool runs its demo, man finds both pages, bash
#     completes the tool's commands, lv2ls lists the plug-in from
#     /usr/lib/lv2, Steinberg's VST3 validator passes on
#     /usr/lib/vst3/QM Zuvavu.vst3; apt-get purge leaves none of its files;
#   - the portable archive, on the same system without the package: the
#     libraries it names on LIBRARIES installed, then install.sh for a user
#     and with --system, the same checks, and uninstall.sh leaves the system
#     as it was.
# The system is made once with debootstrap --variant=minbase from the mirror
# apt is configured with here, with the few tools the checks use, and kept
# under ~/.cache/qm-zuvavu; each run unpacks a fresh copy. Downloaded
# packages are kept there too. Needs root (chroot, mounts).
#
#   package-check.sh [DEB ARCHIVE]   (default: the packages in dist/)
#   QMZ_CHROOT_CACHE   where the system is kept (default ~/.cache/qm-zuvavu/chroot)
#   QMZ_VALIDATORS     the checkers (default: shared/validators beside the clone)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QMZ_BUILD_DIR:-$root/build}"
version=$(head -n 1 "$root/VERSION")
deb="$(realpath "${1:-$root/dist/qm-zuvavu_${version}_amd64.deb}")"
archive="$(realpath "${2:-$root/dist/qm-zuvavu-$version-linux-x86_64.tar.xz}")"
validators="${QMZ_VALIDATORS:-$root/../shared/validators}"
cache="${QMZ_CHROOT_CACHE:-$HOME/.cache/qm-zuvavu/chroot}"
work="$build_dir/package-check"

if [[ $(id -u) -ne 0 ]]; then
    echo "package-check: needs root for chroot and its mounts (run it with sudo)" >&2
    exit 1
fi
for file in "$deb" "$archive"; do
    if [[ ! -f "$file" ]]; then
        echo "package-check: $file not found: run scripts/package.sh first" >&2
        exit 1
    fi
done
bash "$root/scripts/install-deps.sh" debootstrap xz-utils

started=$SECONDS
passed=()
failed=()
verdict() # name PASS|FAIL text
{
    echo "package-check: $1: $2${3:+ ($3)} [$((SECONDS - started)) s]"
    if [[ "$2" == PASS ]]; then
        passed+=("$1")
    else
        failed+=("$1")
    fi
}

#-------------------------------------------------------------------------------
# The kept system. Its recipe is part of its name: changing the list of
# tools makes a new one.
tools="man-db bash-completion lilv-utils xz-utils"
base="$cache/bookworm-minbase-$(echo "$tools" | md5sum | cut -c1-8).tar"
archives="$cache/archives"
mkdir -p "$cache" "$archives/partial"

in_root() # dir command...: runs in the system at dir, with /proc, /dev and the package cache mounted for this command only
{
    local dir="$1"
    shift
    unshare --mount --propagation private bash -c '
        dir="$1" archives="$2"
        shift 2
        mount -t proc proc "$dir/proc"
        mount --bind /dev "$dir/dev"
        mount --bind "$archives" "$dir/var/cache/apt/archives"
        exec chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' in_root "$dir" "$archives" "$@"
}

as_user() # dir command...: as the user "tester", with the home and PATH a login gives
{
    local dir="$1"
    shift
    in_root "$dir" setpriv --reuid=tester --regid=tester --init-groups /usr/bin/env HOME=/home/tester USER=tester \
        PATH=/home/tester/.local/bin:/usr/local/bin:/usr/bin:/bin "$@"
}

if [[ ! -f "$base" ]]; then
    made=$SECONDS
    # A folder of its own: another clone may be making the system at the same time.
    fresh=$(mktemp -d "$cache/making.XXXXXX")
    chmod 755 "$fresh"
    # The mirror that apt on this machine uses, and its suites.
    mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
        awk '/^deb / { print $2; exit }' /etc/apt/sources.list)
    debootstrap --variant=minbase --cache-dir="$archives" bookworm "$fresh" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
        tail -n 30 "$cache/debootstrap.log" >&2
        exit 1
    }
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        rm -f "$fresh/etc/apt/sources.list"
        cp /etc/apt/sources.list.d/debian.sources "$fresh/etc/apt/sources.list.d/"
    fi
    cp /etc/resolv.conf "$fresh/etc/resolv.conf"
    # shellcheck disable=SC2086 # the list of tools is words
    in_root "$fresh" sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends $tools" \
        >"$cache/tools.log" 2>&1 || {
        tail -n 30 "$cache/tools.log" >&2
        exit 1
    }
    in_root "$fresh" useradd --create-home --shell /bin/bash tester
    tar -C "$fresh" -cf "$fresh.tar" . && mv "$fresh.tar" "$base"
    rm -rf "$fresh"
    echo "package-check: made the Debian 12 system in $((SECONDS - made)) s, kept as $base"
fi

system="$work/root"
if [[ -d "$system" ]]; then
    rm -rf "$system"
fi
mkdir -p "$system"
tar -C "$system" -xf "$base"
cp /etc/resolv.conf "$system/etc/resolv.conf"
cp "$deb" "$archive" "$system/tmp/"
mkdir -p "$system/opt/validators"
cp "$validators/vst3-validator" "$system/opt/validators/"
cp "$root/scripts/vst3-verdict.sh" "$system/opt/validators/"
in_root "$system" apt-get update -q >"$work/update.log" 2>&1 || {
    cat "$work/update.log" >&2
    exit 1
}
echo "package-check: a fresh copy of the system, lists updated [$((SECONDS - started)) s]"

# Every file of the system but the volatile ones, the package database and
# the users' caches (where fontconfig keeps what it learned of the fonts when
# the tool draws its pictures).
snapshot() # dir > list
{
    in_root "$1" find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp \
        -o -path /root/.cache -o -path /home/tester/.cache \
        -o -path /var/cache -o -path /var/log -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /etc/ld.so.cache \
        -o -path /opt/validators \) -prune -o -print | LC_ALL=C sort
}

#-------------------------------------------------------------------------------
# The Debian package.
snapshot "$system" >"$work/before.txt"
in_root "$system" dpkg-query -W -f='${Package}\n' | sort >"$work/packages-before.txt"
rc=0
in_root "$system" apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 || rc=$?
in_root "$system" dpkg-query -W -f='${Package}\n' | sort >"$work/packages-after.txt"
mapfile -t pulled < <(comm -13 "$work/packages-before.txt" "$work/packages-after.txt" | grep -vx qm-zuvavu)
if ((rc != 0)); then
    verdict "apt-get install ./$(basename "$deb")" FAIL "exit code $rc"
    cat "$work/install.log"
else
    # Each package it pulled must be installed in a version that one of
    # Debian's package indexes (Origin: Debian) offers.
    in_root "$system" apt-cache policy >"$work/policy.txt"
    awk '/^ *[0-9]+ [a-z]+:/ { index_line = $2 " " $3 } / release .*o=Debian,/ { print index_line }' \
        "$work/policy.txt" | sort -u >"$work/debian-indexes.txt"
    foreign=()
    for package in "${pulled[@]}"; do
        if ! in_root "$system" apt-cache policy "$package" |
            awk '/^ \*\*\* / { installed = 1; next } /^     [^ ]/ { installed = 0 } installed && /^ +[0-9]+ / { print $2 " " $3 }' |
            grep -qxF -f "$work/debian-indexes.txt"; then
            foreign+=("$package")
        fi
    done
    if ((${#foreign[@]} == 0)); then
        verdict "apt-get install ./$(basename "$deb")" PASS "pulled ${#pulled[@]} Debian packages: ${pulled[*]}"
    else
        verdict "apt-get install ./$(basename "$deb")" FAIL "not from Debian: ${foreign[*]}"
    fi
fi

check_in() # name dir user|root script: runs the script in the system; PASS when it exits 0, with its last line
{
    local name="$1" dir="$2" who="$3" script="$4" out rc=0
    if [[ "$who" == user ]]; then
        out=$(as_user "$dir" bash -c "$script" 2>&1) || rc=$?
    else
        out=$(in_root "$dir" bash -c "$script" 2>&1) || rc=$?
    fi
    if ((rc == 0)); then
        verdict "$name" PASS "$(tail -n 1 <<<"$out")"
    else
        verdict "$name" FAIL "exit code $rc"
        printf '%s\n' "$out" | tail -n 40 | sed 's/^/  /'
    fi
}

# The checks that both ways of installing share, with the places as arguments.
# The version is checked where the tool's help offers --version.
demo_check='d=$(mktemp -d) && qm-zuvavu demo "$d/demo" >"$d/log" && test -s "$d/demo/music-output.wav" &&
    test -s "$d/demo/speech-graph.png" || exit 1
    said=""
    if qm-zuvavu --help | grep -q -- "--version"; then
        qm-zuvavu --version | grep -qF "'"$version"'" || { echo "--version: $(qm-zuvavu --version)"; exit 1; }
        said=", --version says '"$version"'"
    fi
    echo "$(command -v qm-zuvavu): demo wrote $(ls "$d/demo" | wc -l) files$said"'
man_check() # folder the pages must be found in
{
    echo "for page in qm-zuvavu qm-zuvavu-standalone; do
        found=\$(man -w \$page) && [[ \$(realpath \"\$found\") == \$(realpath $1/\$page.1.gz) ]] ||
            { echo \"man -w \$page: \$found\"; exit 1; }
        MANWIDTH=80 man \$page 2>&1 >/dev/null | grep . && exit 1
        MANWIDTH=80 man \$page | grep -q '^NAME' || exit 1
    done; echo \"man -w finds both pages in $1\""
}
completion_check='source /usr/share/bash-completion/bash_completion
    __load_completion qm-zuvavu || { echo "no completion found for qm-zuvavu"; exit 1; }
    function=$(complete -p qm-zuvavu | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    offered() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
        "$function" qm-zuvavu "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"; echo "${COMPREPLY[*]}"; }
    commands=$(offered qm-zuvavu "")
    for c in analyse learn apply target demo; do [[ " $commands " == *" $c "* ]] || { echo "offered: $commands"; exit 1; }; done
    [[ "$(offered qm-zuvavu learn --plan-)" == "--plan-out" ]] || { echo "learn --plan-: $(offered qm-zuvavu learn --plan-)"; exit 1; }
    [[ "$(offered qm-zuvavu analyse x.wav --mode "")" == "auto music speech" ]] || exit 1
    echo "Tab offers: $commands"'
lv2_check() # folder the bundle must be in
{
    echo "uri=https://quenmoor.audio/plugins/qm-zuvavu
        lv2ls | grep -qxF \"\$uri\" || { echo \"lv2ls does not list \$uri:\"; lv2ls; exit 1; }
        bundle=\$(lv2info \"\$uri\" | sed -n 's/^[[:space:]]*Bundle:[[:space:]]*//p' | head -n 1 | sed 's/%20/ /g')
        [[ \"\$bundle\" == \"file://$1/QM Zuvavu.lv2/\" ]] || { echo \"bundle: \$bundle\"; exit 1; }
        echo \"lv2ls lists \$uri from \$bundle\""
}
vst3_check() # bundle
{
    echo "rc=0; /opt/validators/vst3-validator -e \"$1\" >/tmp/vst3.log 2>&1 || rc=\$?
        bash /opt/validators/vst3-verdict.sh /tmp/vst3.log \$rc"
}

if ((rc == 0)); then
    check_in "the tool's demo" "$system" user "$demo_check"
    check_in "man" "$system" user "$(man_check /usr/share/man/man1)"
    check_in "bash completion" "$system" user "$completion_check"
    check_in "lv2ls" "$system" user "$(lv2_check /usr/lib/lv2)"
    check_in "vst3-validator -e" "$system" user "$(vst3_check "/usr/lib/vst3/QM Zuvavu.vst3")"

    in_root "$system" dpkg-query -L qm-zuvavu >"$work/package-files.txt"
    rc=0
    in_root "$system" apt-get purge -y -q --autoremove qm-zuvavu >"$work/purge.log" 2>&1 || rc=$?
    snapshot "$system" >"$work/after-purge.txt"
    left=$(comm -13 "$work/before.txt" "$work/after-purge.txt")
    if ((rc == 0)) && [[ -z "$left" ]]; then
        verdict "apt-get purge --autoremove" PASS "none of its $(wc -l <"$work/package-files.txt") paths left, and \
nothing else: the system's files are as before the install"
    else
        verdict "apt-get purge --autoremove" FAIL "exit code $rc; left: $(echo "$left" | head -n 20 | tr '\n' ' ')"
    fi
fi

#-------------------------------------------------------------------------------
# The portable archive, on the same system without the package.
name=$(basename "$archive" .tar.xz)
snapshot "$system" >"$work/before-archive.txt"
as_user "$system" tar -C /home/tester -xJf "/tmp/$(basename "$archive")"

# What install.sh asks for when libraries are missing is what the archive needs.
rc=0
as_user "$system" sh -c "cd '/home/tester/$name' && ./install.sh" >"$work/user-install.log" 2>&1 || rc=$?
missing=$(sed -n 's/^  sudo apt-get install //p' "$work/user-install.log")
if ((rc != 0)); then
    verdict "install.sh (user)" FAIL "exit code $rc"
    cat "$work/user-install.log"
else
    libraries_rc=0
    if [[ -n "$missing" ]]; then
        # shellcheck disable=SC2086 # a list of package names
        in_root "$system" apt-get install -y -q --no-install-recommends $missing >"$work/libraries.log" 2>&1 ||
            libraries_rc=$?
    fi
    # Installed again over the first, it has nothing more to ask for.
    rc=0
    as_user "$system" sh -c "cd '/home/tester/$name' && ./install.sh" >"$work/user-reinstall.log" 2>&1 || rc=$?
    if ((libraries_rc != 0)); then
        verdict "install.sh (user)" FAIL "apt-get install $missing: exit code $libraries_rc"
    elif [[ -z "$missing" ]] || ((rc != 0)) || grep -q '^Missing' "$work/user-reinstall.log"; then
        verdict "install.sh (user)" FAIL "missing libraries named: '$missing'; installed again: exit code $rc"
        cat "$work/user-install.log" "$work/user-reinstall.log"
    else
        verdict "install.sh (user)" PASS "named the missing libraries ($missing); with them installed, again over itself"
    fi
    check_in "the tool's demo (user)" "$system" user "$demo_check"
    check_in "man (user)" "$system" user "$(man_check /home/tester/.local/share/man/man1)"
    check_in "bash completion (user)" "$system" user "$completion_check"
    check_in "lv2ls (user)" "$system" user "$(lv2_check /home/tester/.lv2)"
    check_in "vst3-validator -e (user)" "$system" user "$(vst3_check "/home/tester/.vst3/QM Zuvavu.vst3")"
    check_in "uninstall.sh (user)" "$system" user "/home/tester/.local/share/qm-zuvavu/uninstall.sh"
fi

rc=0
in_root "$system" sh -c "cd '/home/tester/$name' && ./install.sh --system" >"$work/system-install.log" 2>&1 || rc=$?
if ((rc != 0)); then
    verdict "install.sh --system" FAIL "exit code $rc"
    cat "$work/system-install.log"
else
    verdict "install.sh --system" PASS "$(head -n 1 "$work/system-install.log")"
    check_in "the tool's demo (--system)" "$system" user "$demo_check"
    check_in "man (--system)" "$system" user "$(man_check /usr/local/share/man/man1)"
    check_in "bash completion (--system)" "$system" user "$completion_check"
    check_in "lv2ls (--system)" "$system" user "$(lv2_check /usr/local/lib/lv2)"
    check_in "vst3-validator -e (--system)" "$system" user "$(vst3_check "/usr/local/lib/vst3/QM Zuvavu.vst3")"
    check_in "uninstall.sh --system" "$system" root "/usr/local/share/qm-zuvavu/uninstall.sh --system"
fi

# Apart from the libraries installed for it and the unpacked archive, the
# system is as it was.
in_root "$system" rm -rf "/home/tester/$name"
if [[ -n "$missing" ]]; then
    # shellcheck disable=SC2086 # a list of package names
    in_root "$system" apt-get purge -y -q --autoremove $missing >>"$work/libraries.log" 2>&1 || true
fi
snapshot "$system" >"$work/after-archive.txt"
left=$(comm -13 "$work/before-archive.txt" "$work/after-archive.txt")
if [[ -z "$left" ]]; then
    verdict "uninstall leaves nothing" PASS "the system's files are as before the archive was installed"
else
    verdict "uninstall leaves nothing" FAIL "left: $(echo "$left" | head -n 20 | tr '\n' ' ')"
fi

rm -rf "$system"
echo "package-check: ${#passed[@]} passed, ${#failed[@]} failed, in $((SECONDS - started)) s"
((${#failed[@]} == 0))
