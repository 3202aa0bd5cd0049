#!/usr/bin/env bash
# The standalone program as a live voice processor under PipeWire, as on a
# Debian desktop, with no sound card and no desktop session: a private
# PipeWire and WirePlumber (under a D-Bus session of their own, in a private
# XDG_RUNTIME_DIR), the program in Live input and Live on a virtual display,
# run as a JACK client through PipeWire's JACK (pw-jack). A click train is
# played into its inputs and recorded beside what comes out of it: the
# output must be the input exactly the plug-in's reported latency in Live
# (128 samples) later, and the plan the program remembered must act on it.
# Everything started here is stopped on the way out. Exits non-zero when a
# check fails.
#
#   standalone-pipewire.sh PROGRAM QM_ZUVAVU_TOOL [OUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
tool="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
out="${3:-$root/build/validate/standalone-pipewire}"

if [[ -z "${QMZ_IN_DBUS_SESSION:-}" ]]; then
    bash "$root/scripts/install-deps.sh" pipewire pipewire-bin pipewire-jack wireplumber dbus jack-tools \
        xdotool x11-apps x11-utils python3 >&2
    rm -rf "$out"
    mkdir -p "$out"
    # WirePlumber needs a session bus; the whole run gets one of its own.
    QMZ_IN_DBUS_SESSION=1 exec dbus-run-session -- bash "$0" "$program" "$tool" "$out"
fi

mkdir -p "$out/home/config" "$out/home/cache" "$out/runtime"
chmod 700 "$out/runtime"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_CACHE_HOME="$out/home/cache"
export XDG_RUNTIME_DIR="$out/runtime"
settings_dir="$XDG_CONFIG_HOME/Quenmoor Audio"

session_name=standalone-pipewire
source "$root/scripts/virtual-session.sh"

pipewire >"$out/pipewire.log" 2>&1 &
pids+=($!)
sleep 1
wireplumber >"$out/wireplumber.log" 2>&1 &
pids+=($!)
# A desktop's speakers and microphone, without a sound card: null nodes on the Dummy driver.
for _ in $(seq 50); do
    pw-cli info 0 >/dev/null 2>&1 && break
    sleep 0.2
done
pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=qmz-speakers node.description=Speakers
    media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' >"$out/nodes.log" 2>&1 ||
    fail "could not make the speakers"
pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=qmz-microphone
    node.description=Microphone media.class=Audio/Source object.linger=true audio.position=[FL FR] }' \
    >>"$out/nodes.log" 2>&1 || fail "could not make the microphone"
for _ in $(seq 50); do
    pw-jack jack_lsp 2>/dev/null | grep -q '^Speakers:playback_FL$' && break
    sleep 0.2
done
pw-jack jack_lsp 2>/dev/null | grep -q '^Speakers:playback_FL$' || fail "PipeWire's JACK shows no speakers"

# The program remembers live input and the plug-in's state between runs: this
# run starts with live input on and a plan learned before, one bell at 1 kHz.
mkdir -p "$settings_dir"
python3 - "$settings_dir/QM Zuvavu Standalone.settings" "$out/plan.txt" <<'PY'
import base64, struct, sys
plan = ("1,1000.00,6.000,1.000;" + "0,1000.00,0.000,1.000;" * 5 +
        "|0,0.900,1.50,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,-24.0,150|" +
        "0,0.00,0,-24.00,2.000;" * 6 + "|0|0,6500,6.0,5.0")
open(sys.argv[2], "w").write(plan + "\n")
xml = ('<STATE planApplied="%s" planSuggestion="%s"/>' % (plan, plan)).encode("utf-8") + b"\0"
state = struct.pack("<II", 0x21324356, len(xml) - 1) + xml
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="liveInput" val="1"/>\n'
            '  <VALUE name="pluginState" val="%s"/>\n</PROPERTIES>\n' % base64.b64encode(state).decode())
PY

# A click every 0.25 s for 4 s, then 4 s of a 1 kHz tone, at 48 kHz, 16-bit mono.
python3 - "$out/clicks.wav" <<'PY'
import math, struct, sys, wave
rate, n = 48000, 8 * 48000
samples = [0] * n
for at in range(4801, 4 * rate, 12000):
    samples[at] = 24000
for i in range(4 * rate + 2400, n):
    samples[i] = int(3000 * math.sin(2 * math.pi * 1000 * i / rate))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(struct.pack("<%dh" % n, *samples))
PY

start_display
pw-jack "$program" --live >"$out/program.log" 2>&1 &
app=$!
pids+=($app)
ports=""
for _ in $(seq 100); do
    ports=$(pw-jack jack_lsp 2>/dev/null || true)
    grep -q '^QM Zuvavu:in_1$' <<<"$ports" && grep -q '^QM Zuvavu:out_1$' <<<"$ports" && break
    kill -0 "$app" 2>/dev/null || fail "the program ended before it opened its ports"
    sleep 0.2
done
grep -q '^QM Zuvavu:in_1$' <<<"$ports" || fail "the program opened no JACK input ports (live input): $ports"
grep -q '^QM Zuvavu:out_1$' <<<"$ports" || fail "the program opened no JACK output ports: $ports"
sleep 1

window=""
for _ in $(seq 50); do
    window=$(xdotool search --name "QM Zuvavu" 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    sleep 0.2
done

# The clicks into the program's first input, recorded beside its first output.
pw-jack jack-play "$out/clicks.wav" >"$out/jack-play.log" 2>&1 &
player=$!
pids+=($player)
source_port=""
for _ in $(seq 50); do
    source_port=$(pw-jack jack_lsp 2>/dev/null | grep '^jack-play.*:out_1$' | head -n 1 || true)
    [[ -n "$source_port" ]] && break
    sleep 0.05
done
[[ -n "$source_port" ]] || fail "the player opened no port"
pw-jack jack_lsp -c >"$out/ports.txt" 2>&1 || true
pw-jack jack_connect "$source_port" "QM Zuvavu:in_1" || fail "could not connect the player to the program"
pw-jack jack_rec -f "$out/recorded.wav" -d 7 "$source_port" "QM Zuvavu:out_1" >"$out/jack_rec.log" 2>&1 ||
    fail "jack_rec could not record"

delay=$(python3 - "$out/recorded.wav" <<'PY'
import math, struct, sys
data = open(sys.argv[1], "rb").read()
fmt = data.find(b"fmt ")
channels = struct.unpack("<H", data[fmt + 10:fmt + 12])[0]
bits = struct.unpack("<H", data[fmt + 22:fmt + 24])[0]
body = data[data.find(b"data") + 8:]
if bits == 32:
    s = struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4])
else:
    s = [x / 32768.0 for x in struct.unpack("<%dh" % (len(body) // 2), body[:len(body) // 2 * 2])]
direct, through = s[0::channels], s[1::channels]
clicks = [i for i in range(1, len(direct)) if direct[i] > 0.5 and direct[i - 1] <= 0.5]
delays = []
for at in clicks:
    window = through[at:at + 4096]
    if len(window) < 4096:
        continue
    peak = max(range(len(window)), key=lambda i: abs(window[i]))
    if abs(window[peak]) > 0.1:
        delays.append(peak)
# The tone's gain through the plan, the output taken the latency late.
late = 128
tone = [i for i in range(len(direct) - late) if i > (clicks[-1] if clicks else 0) + 24000]
def rms(v):
    return math.sqrt(sum(x * x for x in v) / max(1, len(v)))
gain = 20 * math.log10(rms([through[i + late] for i in tone]) / max(rms([direct[i] for i in tone]), 1e-12)) if tone else -999
print((",".join(str(d) for d in delays) if delays else "none") + " %.2f" % gain)
PY
)
gain="${delay#* }"
delay="${delay%% *}"
[[ "$delay" != "none" ]] || fail "no click came through the program"
for d in ${delay//,/ }; do
    [[ "$d" == 128 ]] || fail "a click came out $d samples late, not the 128 the plug-in reports in Live ($delay)"
done
# The same tone through the tool's --live render of the same plan: the gain the plan must give.
python3 - "$out/tone.wav" <<'PY'
import math, struct, sys, wave
rate, n = 48000, 4 * 48000
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(struct.pack("<%dh" % n, *[int(3000 * math.sin(2 * math.pi * 1000 * i / rate)) for i in range(n)]))
PY
"$tool" apply "$out/tone.wav" --plan "$out/plan.txt" -o "$out/tone-tool.wav" --live >"$out/tool.log" 2>&1 ||
    fail "the tool's apply failed"
expected=$(python3 - "$out/tone.wav" "$out/tone-tool.wav" <<'PY'
import math, struct, sys, wave
def rms(path):
    with wave.open(path) as w:
        s = struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes()))[48000:]
    return math.sqrt(sum(x * x for x in s) / len(s))
print("%.2f" % (20 * math.log10(rms(sys.argv[2]) / rms(sys.argv[1]))))
PY
)
python3 -c "import sys; sys.exit(0 if $expected > 2 and abs($gain - $expected) < 0.1 else 1)" ||
    fail "the remembered plan gave $gain dB at 1 kHz, the tool's render $expected dB"
[[ -n "$window" ]] && xwd -id "$window" -silent | convert xwd:- "$out/live-input.png" 2>/dev/null || true
kill -INT "$app" 2>/dev/null || true
echo "PipeWire's JACK: the program in Live input and Live passed every click exactly 128 samples late ($delay)" \
    "and the remembered plan acts as the tool's render does ($gain dB at 1 kHz, the tool $expected dB)"
