#!/usr/bin/env bash
# Fetches JUCE 8 as the source package of Debian's next release, with Debian's
# patches applied, into a cache outside the repository. The machine's own apt
# sources stay untouched: a private source list and a private lists folder are
# used for this one download, and apt checks the files against Debian's signed
# index. Prints the path of the unpacked tree on standard output.
set -euo pipefail

cache="${QMZ_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qm-zuvavu}"
mkdir -p "$cache"

existing=$(find "$cache" -maxdepth 1 -type d -name 'juce-8*' | sort | tail -n 1)
if [[ -n "$existing" && -f "$existing/CMakeLists.txt" ]]; then
    echo "$existing"
    exit 0
fi

# The mirror this machine already uses, read from its own configuration.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; ++i) if ($i !~ /security/) { print $i; exit } }' "$f")
    [[ -n "$mirror" ]] && break
done
if [[ -z "$mirror" && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^(https?|ftp):/) { print $i; exit } }' /etc/apt/sources.list)
fi
if [[ -z "$mirror" ]]; then
    echo "fetch-juce: could not find a Debian mirror in this machine's apt configuration" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$work/sources.list"

aptopts=(-o "Dir::Etc::SourceList=$work/sources.list"
         -o "Dir::Etc::SourceParts=/dev/null"
         -o "Dir::State::Lists=$work/lists"
         -o "Dir::Cache::Archives=$work/archives"
         -o "APT::Sandbox::User=root")

echo "fetch-juce: downloading the juce source package from $mirror (trixie)" >&2
apt-get "${aptopts[@]}" update >&2
(cd "$work" && apt-get "${aptopts[@]}" source --download-only juce >&2)

dsc=$(find "$work" -maxdepth 1 -name 'juce_*.dsc' | head -n 1)
if [[ -z "$dsc" ]]; then
    echo "fetch-juce: the juce source package was not downloaded" >&2
    exit 1
fi
version=$(basename "$dsc" .dsc | sed 's/^juce_//')
target="$cache/juce-$version"
rm -rf "$target.tmp"
dpkg-source -x "$dsc" "$target.tmp" >&2
mv "$target.tmp" "$target"
echo "$target"
