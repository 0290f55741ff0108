#!/usr/bin/env bash
# Renders the voices that the shifted-voice checks run through the pitch voice, from Debian's
# packages, as 48 kHz mono 32-bit float at -18 dBFS RMS:
#   oohs-melody.wav  FluidR3_GM Voice Oohs (program 53), C4 D4 E4 G4 C5 G4 E4 C4, 0.6 s each
#   aahs-g5.wav      FluidR3_GM Choir Aahs (program 52), G5 held 3 s
#   aahs-a3-lp.wav   Choir Aahs A3 held 3 s, low-passed at 4.6 kHz (nothing above 5 kHz)
#   kal-words.wav    festival's kal diphone voice singing seven words (C4 to A4)
#   speech.wav       alsa-utils' recorded speech (Front_Center, Front_Left, Rear_Right joined)
#
#   make-shift-voices.sh DIR        all of them into DIR
#   make-shift-voices.sh --fixture  the 1.5 s fixture in tests/fixtures: the low-passed A3 aahs
#                                   (16-bit, 48 kHz)
#
# Needs fluidsynth, fluid-soundfont-gm, festival, festvox-kallpc16k, alsa-utils, sox, python3.
set -euo pipefail

fixture=0
if [ "${1:-}" = "--fixture" ]; then
    fixture=1
    out="$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures"
else
    out=${1:?"make-shift-voices.sh DIR | --fixture"}
fi
mkdir -p "$out"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

to_minus18() {
    sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { printf "%.4f", -18 - 20 * log($3) / log(10) }'
}

# $1 target, $2 source, $3 from (s), $4 length (s), $5 16|float, then sox effects.
finish() {
    local target=$1 source=$2 from=$3 length=$4 kind=$5
    shift 5
    sox -V1 -D "$source" -e floating-point -b 32 "$work/cut.wav" remix - trim "$from" "$length" rate -v 48000 "$@"
    local gain
    gain=$(to_minus18 "$work/cut.wav")
    if [ "$kind" = 16 ]; then
        sox -D "$work/cut.wav" -e signed-integer -b 16 "$target" gain "$gain"
    else
        sox -D "$work/cut.wav" -e floating-point -b 32 "$target" gain "$gain"
    fi
}

# A type-0 MIDI file: $1 path, $2 program, then notes as "key:beats" at 120 bpm (480 ticks a beat),
# reverb and chorus sends at 0.
midi() {
    python3 - "$@" <<'PY'
import struct, sys
path, program, notes = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def vlq(n):
    b = [n & 0x7f]
    while n > 127:
        n >>= 7
        b.insert(0, (n & 0x7f) | 0x80)
    return bytes(b)
ev = bytes([0, 0xc0, program, 0, 0xb0, 91, 0, 0, 0xb0, 93, 0])
for n in notes:
    key, beats = n.split(':')
    ev += vlq(0) + bytes([0x90, int(key), 100]) + vlq(int(float(beats) * 480)) + bytes([0x80, int(key), 0])
ev += vlq(960) + bytes([0xff, 0x2f, 0])
with open(path, 'wb') as f:
    f.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480) + b'MTrk' + struct.pack('>I', len(ev)) + ev)
PY
}
render() {
    fluidsynth -ni -q -R 0 -C 0 -g 1.0 -r 48000 -o audio.file.format=float -F "$2" "$soundfont" "$1"
}

midi "$work/aahs-a3.mid" 52 57:6
render "$work/aahs-a3.mid" "$work/aahs-a3.wav"

if [ "$fixture" = 1 ]; then
    finish "$out/aahs-a3-lp-48k.wav" "$work/aahs-a3.wav" 0.5 1.5 16 sinc -4600 sinc -4600
    echo "make-shift-voices.sh: wrote aahs-a3-lp-48k.wav into $out"
    exit 0
fi

midi "$work/aahs-g5.mid" 52 79:6
render "$work/aahs-g5.mid" "$work/aahs-g5.wav"

midi "$work/oohs.mid" 53 60:1.2 62:1.2 64:1.2 67:1.2 72:1.2 67:1.2 64:1.2 60:1.2
render "$work/oohs.mid" "$work/oohs.wav"
finish "$out/oohs-melody.wav" "$work/oohs.wav" 0.1 5.6 float
finish "$out/aahs-g5.wav" "$work/aahs-g5.wav" 0.5 3 float
finish "$out/aahs-a3-lp.wav" "$work/aahs-a3.wav" 0.5 3 float sinc -4600 sinc -4600

cat > "$work/words.xml" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE SINGING PUBLIC "-//SINGING//DTD SINGING mark up//EN" "Singing.v0_1.dtd" []>
<SINGING BPM="60">
<DURATION BEATS="0.8"><PITCH NOTE="C5">sing</PITCH></DURATION>
<DURATION BEATS="0.8"><PITCH NOTE="D5">me</PITCH></DURATION>
<DURATION BEATS="0.8"><PITCH NOTE="E5">a</PITCH></DURATION>
<DURATION BEATS="0.8"><PITCH NOTE="G5">song</PITCH></DURATION>
<DURATION BEATS="0.8"><PITCH NOTE="A5">of</PITCH></DURATION>
<DURATION BEATS="0.8"><PITCH NOTE="G5">the</PITCH></DURATION>
<DURATION BEATS="1.2"><PITCH NOTE="E5">sea</PITCH></DURATION>
</SINGING>
XML
(cd "$work" && festival --batch "(begin (voice_kal_diphone)
    (Parameter.set 'Audio_Method 'Audio_Command)
    (Parameter.set 'Audio_Required_Rate 16000)
    (Parameter.set 'Audio_Required_Format 'riff)
    (Parameter.set 'Audio_Command \"cp \$FILE $work/words.wav\")
    (tts \"words.xml\" 'singing))" >/dev/null 2>&1)
finish "$out/kal-words.wav" "$work/words.wav" 0 6 float

sox /usr/share/sounds/alsa/Front_Center.wav /usr/share/sounds/alsa/Front_Left.wav \
    /usr/share/sounds/alsa/Rear_Right.wav "$work/speech.wav"
finish "$out/speech.wav" "$work/speech.wav" 0 4.5 float
echo "make-shift-voices.sh: wrote oohs-melody aahs-g5 aahs-a3-lp kal-words speech into $out"
