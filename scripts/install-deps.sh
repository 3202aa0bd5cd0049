#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need, plus any package named on the command line (the fuzz script asks for
# clang and its sanitizer runtimes, the outside checks for Ardour). Safe to
# run again: apt skips what is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache dpkg-dev ca-certificates
    libasound2-dev libfreetype-dev libfontconfig-dev libjpeg-dev libpng-dev zlib1g-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libflac-dev libvorbis-dev libogg-dev libfftw3-dev
    libmpg123-dev # MP3 input
    libmp3lame-dev # the tests make MP3 files to read
    libjack-jackd2-dev # JACK's headers; the standalone program loads libjack at run time
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth lilv-utils
    xdotool # the host tests press keys and click as a person does
    parallel # the fan-out test runs the tool under GNU parallel
    pipewire pipewire-bin wireplumber dbus # the PipeWire export is played through a private daemon
    locales
    fonts-inter # the typeface compiled into the plug-in's windows
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
