#!/usr/bin/env bash
# The standalone program end to end, as a person without a DAW meets it, on a
# virtual display:
#   - without any sound server it starts with a recording named on the
#     command line, keeps running when Play is pressed (JACK is loaded at
#     run time: the program does not link libjack), and "Learn from this
#     file" applies the plan of qm-zuvavu learn over the whole recording;
#   - with JACK's dummy back end (a private server name) it opens its JACK
#     ports, is silent until Play is pressed, and then plays the recording
#     through the plug-in to its output ports (recorded with jack_rec);
#   - "Learn from this file", pressed while it plays, applies a plan, which
#     the program saves with its state when it is closed (an interrupt, as
#     from a terminal, closes it cleanly);
#   - screenshots of the program with the recording loaded, playing and
#     after Learn.
# Everything started here is stopped on the way out. Exits non-zero when a
# check fails.
#
#   standalone-jack.sh PROGRAM QM_ZUVAVU_TOOL [OUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
tool="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
out="${3:-$root/build/validate/standalone-jack}"

bash "$root/scripts/install-deps.sh" jackd2 xdotool x11-apps x11-utils imagemagick python3 >&2

rm -rf "$out"
mkdir -p "$out/home/config" "$out/home/cache"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_CACHE_HOME="$out/home/cache"
export JACK_DEFAULT_SERVER="qmz-standalone-$$" JACK_NO_AUDIO_RESERVATION=1
settings="$XDG_CONFIG_HOME/Quenmoor Audio/QM Zuvavu Standalone.settings"

session_name=standalone-jack
source "$root/scripts/virtual-session.sh"

if ldd "$program" | grep -q libjack; then
    fail "the program links libjack; it must load it at run time"
fi

# A recording of 20 s: the tool's demo mix, five times over.
"$tool" demo "$out/demo" >"$out/demo.log" 2>&1 || fail "the tool's demo failed"
python3 - "$out/demo/music-input.wav" "$out/recording.wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1]) as w:
    params, frames = w.getparams(), w.readframes(w.getnframes())
with wave.open(sys.argv[2], "wb") as w:
    w.setparams(params)
    w.writeframes(frames * 5)
PY

start_display

# The program's window: the one named after the recording it opened.
find_window()
{
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --name "QM Zuvavu - recording.wav" 2>/dev/null | head -n 1 || true)
        [[ -n "$id" ]] && break
        kill -0 "$app" 2>/dev/null || fail "the program ended before its window appeared"
        sleep 0.2
    done
    [[ -n "$id" ]] || fail "no window named after the recording appeared"
    echo "$id"
}

# A click on the bar, at a point of the window (the bar's layout: Play at
# the left, "Learn from this file" right of the position bar).
press() # window x y
{
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

shoot() # window name
{
    xwd -id "$1" -silent | convert xwd:- "$out/$2.png"
}

# Closes the program as an interrupt from a terminal does, and waits for it.
close_program()
{
    kill -INT "$app"
    local rc=0
    for _ in $(seq 100); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app" 2>/dev/null && fail "the program did not end within 10 s of an interrupt"
    wait "$app" || rc=$?
    ((rc == 0)) || fail "the program ended with exit code $rc"
}

# The applied plan in the state the program saved on closing.
saved_plan()
{
    python3 - "$settings" <<'PY' || fail "the program saved no state with a plan"
import base64, re, struct, sys, html
text = open(sys.argv[1], encoding="utf-8").read()
state = base64.b64decode(html.unescape(re.search(r'name="pluginState" val="([^"]*)"', text).group(1)))
size = struct.unpack("<I", state[4:8])[0]
xml = state[8:8 + size].decode("utf-8")
print(html.unescape(re.search(r'planApplied="([^"]*)"', xml).group(1)))
PY
}

#-------------------------------------------------------------------------------
# No sound server at all.
"$program" "$out/recording.wav" >"$out/no-server.log" 2>&1 &
app=$!
pids+=($app)
window=$(find_window)
sleep 1
press "$window" 136 20
sleep 0.5
kill -0 "$app" 2>/dev/null || fail "the program ended when Play was pressed without a sound device"
shoot "$window" no-device
# Learn from this file: the plan of the tool's learn over the whole recording
# (it runs on a thread of its own; a 20 s recording takes well under 3 s).
press "$window" 898 20
sleep 3
close_program
"$tool" learn "$out/recording.wav" -o "$out/tool-output.wav" --plan-out "$out/tool-plan.txt" \
    >"$out/tool-learn.log" 2>&1 || fail "the tool's learn failed"
[[ "$(saved_plan)" == "$(cat "$out/tool-plan.txt")" ]] ||
    fail "Learn from this file without a sound device did not give the plan of qm-zuvavu learn"
rm -f "$settings" # the next run starts afresh and finds JACK

#-------------------------------------------------------------------------------
# JACK's dummy back end at 48 kHz; the recording is at 44.1 kHz.
start_jack

"$program" "$out/recording.wav" >"$out/program.log" 2>&1 &
app=$!
pids+=($app)
window=$(find_window)
for _ in $(seq 50); do
    jack_lsp 2>/dev/null | grep -q '^QM Zuvavu:out_2$' && break
    sleep 0.1
done
jack_lsp | grep -q '^QM Zuvavu:out_1$' || fail "the program opened no JACK output ports"
sleep 1
shoot "$window" loaded

record() # name seconds
{
    jack_rec -f "$out/$1.wav" -d "$2" "QM Zuvavu:out_1" "QM Zuvavu:out_2" >"$out/jack_rec-$1.log" 2>&1 ||
        fail "jack_rec could not record the program's outputs"
}

# RMS level in dBFS of a recording's second half (jack_rec writes float samples).
level()
{
    python3 - "$out/$1.wav" <<'PY'
import math, struct, sys
data = open(sys.argv[1], "rb").read()
# The "data" chunk of a RIFF file: 4-byte id, 4-byte size, then the samples.
at = data.find(b"data") + 8
fmt = data.find(b"fmt ")
channels, rate, bits = struct.unpack("<H", data[fmt + 10:fmt + 12])[0], 0, struct.unpack("<H", data[fmt + 22:fmt + 24])[0]
body = data[at:]
if bits == 32:
    samples = struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4])
else:
    samples = [s / 32768.0 for s in struct.unpack("<%dh" % (len(body) // 2), body[:len(body) // 2 * 2])]
half = samples[len(samples) // 2:]
rms = math.sqrt(sum(x * x for x in half) / max(1, len(half)))
print("%.1f" % (20 * math.log10(rms) if rms > 0 else -200.0))
PY
}

record before-play 2
silent=$(level before-play)
python3 -c "import sys; sys.exit(0 if $silent < -90 else 1)" || fail "the outputs carry sound before Play ($silent dBFS)"

press "$window" 136 20
sleep 1
record playing 2
playing=$(level playing)
python3 -c "import sys; sys.exit(0 if $playing > -40 else 1)" || fail "no sound at the outputs while playing ($playing dBFS)"
shoot "$window" playing

press "$window" 898 20
sleep 1.5
record after-learn 2
learned=$(level after-learn)
python3 -c "import sys; sys.exit(0 if $learned > -40 else 1)" || fail "no sound at the outputs after Learn ($learned dBFS)"
shoot "$window" after-learn
kill -0 "$app" 2>/dev/null || fail "the program ended during Learn"
close_program

plan=$(saved_plan)
eq="${plan%%|*}"
[[ ";$eq" == *";1,"* ]] || fail "Learn from this file applied no EQ band (plan: $plan)"

echo "no sound server: ran, stayed up on Play, learned the tool's plan; JACK: silent ($silent dBFS) until Play, $playing dBFS while" \
    "playing, $learned dBFS after Learn, plan applied; closed cleanly; screenshots in $out"
