#!/usr/bin/env bash
# Opens the LV2 build's own window in a real LV2 host, Debian's jalv.gtk3,
# with real-time audio from JACK's dummy back end (no sound card) on a
# virtual display, and checks what a user would see:
#   - the host window holds the plug-in's window at 1228 x 718;
#   - the window paints the product (pixel probes on its background and on
#     the Learn button);
#   - a click in it leaves the keyboard with the host;
#   - audio runs through the plug-in while it is open: a tone played into it
#     lights its input meter;
#   - closing the host ends it cleanly.
# The screenshots go into the folder given (default build/validate/lv2-window).
# The JACK server runs under a private name and is stopped, with everything
# else started here, on the way out. Exits non-zero when a check fails.
#
#   lv2-window.sh LV2_BUNDLE [OUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bundle="$(cd "$1" && pwd)"
out="${2:-$root/build/validate/lv2-window}"
uri="https://quenmoor.audio/plugins/qm-zuvavu"

bash "$root/scripts/install-deps.sh" jalv jackd2 xdotool x11-apps x11-utils imagemagick >&2

rm -rf "$out"
mkdir -p "$out/home/config" "$out/home/cache"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_CACHE_HOME="$out/home/cache"
export JACK_DEFAULT_SERVER="qmz-lv2-window-$$" JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH="$(dirname "$bundle")"

session_name=lv2-window
source "$root/scripts/virtual-session.sh"
start_display
start_jack

jalv.gtk3 "$uri" >"$out/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)

# The plug-in's own window: the child of the host's window that is 1228 x 718.
plugin_window=""
for _ in $(seq 100); do
    plugin_window=$(xwininfo -root -tree 2>/dev/null | awk '/ 1228x718\+/ { print $1 }' | tail -n 1)
    [[ -n "$plugin_window" ]] && break
    kill -0 "$jalv" 2>/dev/null || fail "jalv ended before its window appeared"
    sleep 0.2
done
[[ -n "$plugin_window" ]] || fail "no 1228 x 718 plug-in window appeared in the host"
xdotool search --name "QM Zuvavu" >/dev/null || fail "the host window is not named after the plug-in"

shoot() # name
{
    xwd -id "$plugin_window" -silent | convert xwd:- "$out/$1.png"
}

# "r g b" of one pixel of a screenshot.
pixel()
{
    convert "$out/$1.png" -format "%[fx:int(255*p{$2}.r)] %[fx:int(255*p{$2}.g)] %[fx:int(255*p{$2}.b)]" info:
}

is_orange() { local r g b; read -r r g b <<<"$1"; ((r > 200 && g > 90 && g < 160 && b < 90)); }
is_light() { local r g b; read -r r g b <<<"$1"; ((r > 225 && g > 220 && b > 210)); }

meter="20,500" # the input meter's track, near its foot
sleep 1.5      # the window's first frames and the meters' fall from any start-up level
shoot before-audio
background=$(pixel before-audio 600,5)
learn=$(pixel before-audio 225,545)
quiet=$(pixel before-audio "$meter")
is_light "$background" || fail "the window's background is not painted (rgb $background at 600,5)"
is_orange "$learn" || fail "the Learn button is not painted (rgb $learn at 225,545)"
is_orange "$quiet" && fail "the input meter shows a level before any audio plays (rgb $quiet)"

# The keyboard stays with the host: after a click on the plug-in's graph the
# input focus is the host's, not the plug-in's window (the host's shortcuts,
# the space bar among them, would go nowhere otherwise).
host_window=$(xdotool search --name "QM Zuvavu" | head -n 1)
xdotool windowfocus --sync "$host_window" 2>/dev/null || xdotool windowfocus "$host_window"
xdotool mousemove --window "$plugin_window" 400 300
sleep 0.3
xdotool click 1
sleep 0.5
focus=$(xdotool getwindowfocus)
inside=$(xwininfo -tree -id "$plugin_window" | awk '/^ +0x/ { print $1 }')
for w in "$plugin_window" $inside; do
    ((focus != w)) || fail "a click in the plug-in's window kept the keyboard from the host (focus $focus)"
done

# A tone into the plug-in's inputs, through JACK, as a track would play.
jack_simple_client >"$out/tone.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    jack_lsp 2>/dev/null | grep -q '^jack_simple_client:output1$' && break
    sleep 0.1
done
jack_connect jack_simple_client:output1 "QM Zuvavu:audio_in_1" || fail "could not connect the tone to the plug-in"
jack_connect jack_simple_client:output2 "QM Zuvavu:audio_in_2" || fail "could not connect the tone to the plug-in"
sleep 2
shoot playing
lit=$(pixel playing "$meter")
is_orange "$lit" || fail "the input meter shows no level while a tone plays into the plug-in (rgb $lit)"
kill -0 "$jalv" 2>/dev/null || fail "jalv ended while audio played"

# Closing the host: jalv quits on an interrupt as on its window's close.
kill -INT "$jalv"
rc=0
for _ in $(seq 100); do
    kill -0 "$jalv" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$jalv" 2>/dev/null; then
    fail "jalv did not end within 10 s of being closed"
fi
wait "$jalv" || rc=$?
((rc == 0)) || fail "jalv ended with exit code $rc when closed"
grep -qiE 'segmentation|assert|abort|double free|corrupt' "$out/jalv.log" && fail "jalv reported a fault while closing"

echo "window 1228 x 718 painted, input meter lit by a tone through JACK, closed cleanly; screenshots in $out"
