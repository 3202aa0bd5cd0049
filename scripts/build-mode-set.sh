#!/usr/bin/env bash
# Builds the labelled set the speech/music detector is measured on, from Debian data packages: spoken words of
# ktuberling-data (fifteen languages), strung into recordings of a voice with pauses, and the game music of
# hyperrogue-music and drascula-music, cut into excerpts. Each is written clean and with three faults: noise
# 25 dB under the sound, mains hum, and a tonal fault (a bass boost and a dull top). 48 kHz stereo WAV.
#
#   scripts/build-mode-set.sh OUT_DIR          # OUT_DIR/speech/*.wav and OUT_DIR/music/*.wav
#
# The packages are downloaded (not installed) and unpacked in OUT_DIR/debs; ffmpeg does the rest.
set -euo pipefail
out="${1:?name the folder for the set}"
mkdir -p "$out/debs" "$out/speech" "$out/music"
cd "$out/debs"
for package in ktuberling-data hyperrogue-music drascula-music; do
    ls "$package"_*.deb >/dev/null 2>&1 || apt-get download "$package"
done
for deb in *.deb; do
    dpkg -x "$deb" x
done
cd ..

# One file, clean and with each fault: name.wav, name-noise.wav, name-hum.wav, name-eq.wav.
variants() {
    local in="$1" base="$2"
    ffmpeg -v error -y -i "$in" -ar 48000 -ac 2 "$base.wav"
    ffmpeg -v error -y -i "$base.wav" -filter_complex \
        "anoisesrc=c=pink:a=0.02:r=48000,aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:duration=first:normalize=0" \
        "$base-noise.wav"
    ffmpeg -v error -y -i "$base.wav" -filter_complex \
        "sine=f=50:r=48000,volume=0.03,aformat=channel_layouts=stereo[h];sine=f=150:r=48000,volume=0.01,aformat=channel_layouts=stereo[h3];[0][h][h3]amix=inputs=3:duration=first:normalize=0" \
        "$base-hum.wav"
    ffmpeg -v error -y -i "$base.wav" -af "bass=g=10:f=120,treble=g=-12:f=4000" "$base-eq.wav"
}

# Speech: per language, two recordings of twelve words each, with pauses of 0.2 to 0.7 s between them.
words=debs/x/usr/share/ktuberling/sounds
for language in "$words"/*/; do
    name=$(basename "$language")
    mapfile -t clips < <(find "$language" -name '*.ogg' | sort)
    ((${#clips[@]} >= 24)) || continue
    for take in 0 1; do
        list="speech/$name-$take.txt"
        : > "$list"
        for i in $(seq 0 11); do
            clip="${clips[$((take * 12 + i))]}"
            pause=$(awk -v i="$i" -v t="$take" 'BEGIN { srand(i * 7 + t * 131); printf "%.2f", 0.2 + 0.5 * rand() }')
            echo "file '$PWD/$clip'" >> "$list"
            echo "file '$PWD/speech/silence-$pause.wav'" >> "$list"
            [[ -f "speech/silence-$pause.wav" ]] ||
                ffmpeg -v error -y -f lavfi -i "anullsrc=r=44100:cl=stereo" -t "$pause" "speech/silence-$pause.wav"
        done
        ffmpeg -v error -y -f concat -safe 0 -i "$list" -ar 48000 -ac 2 "speech/$name-$take-joined.wav"
        variants "speech/$name-$take-joined.wav" "speech/$name-$take"
        rm -f "speech/$name-$take-joined.wav" "$list"
    done
done
rm -f speech/silence-*.wav

# Music: twenty seconds from a third of the way into each track.
for track in debs/x/usr/share/hyperrogue/music/*.ogg debs/x/usr/share/scummvm/drascula/audio/*.ogg; do
    # A track its decoder cannot read is left out.
    length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$track" 2>/dev/null) || continue
    start=$(awk -v l="$length" 'BEGIN { s = l / 3; if (s + 20 > l) s = 0; printf "%.1f", s }')
    name="$(basename "$(dirname "$track")")-$(basename "$track" .ogg)"
    ffmpeg -v quiet -y -ss "$start" -t 20 -i "$track" -ar 48000 -ac 2 "music/$name-cut.wav" || continue
    variants "music/$name-cut.wav" "music/$name"
    rm -f "music/$name-cut.wav"
done
echo "speech: $(find speech -name '*.wav' | wc -l) files, music: $(find music -name '*.wav' | wc -l) files"
