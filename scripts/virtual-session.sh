# Sourced by the scripts that run a program on a virtual display of their own,
# with JACK's dummy back end under a private server name. Before sourcing, set
# session_name (the prefix of failure messages) and out (the folder for logs
# and screenshots). Everything started through start_* or added to pids is
# stopped on the way out.

pids=()
session_cleanup()
{
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap session_cleanup EXIT

# Prints the message and the tail of every log in $out, then exits 1.
fail()
{
    echo "$session_name: $*" >&2
    for log in "$out"/*.log; do
        [[ -s "$log" ]] && { echo "---- $log" >&2; tail -n 30 "$log" >&2; }
    done
    exit 1
}

# Xvfb on the first free display from :90, exported as DISPLAY; QMZ_SCREEN
# sets its size (default 1600x1000x24).
start_display()
{
    local display="" n
    for n in $(seq 90 120); do
        if [[ ! -e "/tmp/.X$n-lock" ]]; then
            display=":$n"
            break
        fi
    done
    [[ -n "$display" ]] || fail "no free display number"
    Xvfb "$display" -screen 0 "${QMZ_SCREEN:-1600x1000x24}" -nolisten tcp >"$out/xvfb.log" 2>&1 &
    pids+=($!)
    export DISPLAY="$display"
    for _ in $(seq 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    xdpyinfo >/dev/null 2>&1 || fail "the virtual display did not start"
}

# jackd with the dummy back end at 48 kHz, under the name in JACK_DEFAULT_SERVER.
start_jack()
{
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$out/jackd.log" 2>&1 &
    pids+=($!)
    jack_wait -w -t 10 >>"$out/jackd.log" 2>&1 || fail "the JACK server did not start"
}
