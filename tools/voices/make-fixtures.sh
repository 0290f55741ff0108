#!/usr/bin/env bash
# Renders the two recorded voices that the tuning checks bend along their note curves, from
# Debian's packages: a held "ooh" on A3 (FluidR3_GM's Voice Oohs through fluidsynth, no reverb
# or chorus) and a sung "ah" on A3 (festival's kal diphone voice in its singing mode). Each is
# mono, cut to its steady stretch and set to -18 dBFS RMS, dither-free, so a render repeats bit
# for bit.
#
#   make-fixtures.sh             the 4 s fixtures in tests/fixtures (16-bit: ooh at 24 kHz, ah at
#                                the voice's own 16 kHz)
#   make-fixtures.sh --long DIR  long renders into DIR (ooh 13.4 s at 48 kHz, ah 11.6 s at 16 kHz,
#                                32-bit float)
#
# Needs fluidsynth, fluid-soundfont-gm, festival, festvox-kallpc16k and sox.
set -euo pipefail

long=""
if [ "${1:-}" = "--long" ]; then
    long=${2:?"--long needs a folder"}
fi
out=${long:-"$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures"}
mkdir -p "$out"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
for tool in fluidsynth festival sox; do
    command -v "$tool" >/dev/null || { echo "make-fixtures.sh: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done
[ -f "$soundfont" ] || { echo "make-fixtures.sh: $soundfont is missing (apt-get install fluid-soundfont-gm)" >&2; exit 1; }
[ -d /usr/share/festival/voices/english/kal_diphone ] \
    || { echo "make-fixtures.sh: the kal voice is missing (apt-get install festvox-kallpc16k)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Gain (dB) that brings a file's RMS to -18 dBFS.
to_minus18() {
    sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { printf "%.4f", -18 - 20 * log($3) / log(10) }'
}

# Writes $1 from $2: the stretch from $3 s lasting $4 s, at rate $5, as $6 (16 or float).
finish() {
    local target=$1 source=$2 from=$3 length=$4 rate=$5 kind=$6
    sox -V1 -D "$source" -e floating-point -b 32 "$work/cut.wav" remix - trim "$from" "$length" rate -v "$rate"
    local gain
    gain=$(to_minus18 "$work/cut.wav")
    if [ "$kind" = 16 ]; then
        sox -D "$work/cut.wav" -e signed-integer -b 16 "$target" gain "$gain"
    else
        sox -D "$work/cut.wav" -e floating-point -b 32 "$target" gain "$gain"
    fi
}

# A3 held for 14 s on GM program 53 (Voice Oohs), reverb and chorus sends at 0: a type-0 MIDI
# file of 480 ticks a beat at the default 120 bpm.
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\31'"\
\0\300\65\0\260\133\0\0\260\135\0\0\220\71\144\351\0\200\71\0\203\140\377\57\0" > "$work/ooh.mid"
fluidsynth -ni -q -R 0 -C 0 -g 1.0 -r 48000 -o audio.file.format=float -F "$work/ooh.wav" "$soundfont" "$work/ooh.mid"

# "ah" on A3 for 10 beats at 30 bpm: the singing mode sings an octave below the note it is given.
cat > "$work/ah.xml" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE SINGING PUBLIC "-//SINGING//DTD SINGING mark up//EN" "Singing.v0_1.dtd" []>
<SINGING BPM="30">
<DURATION BEATS="10.0"><PITCH NOTE="A4">ah</PITCH></DURATION>
</SINGING>
XML
(cd "$work" && festival --batch "(begin (voice_kal_diphone)
    (Parameter.set 'Audio_Method 'Audio_Command)
    (Parameter.set 'Audio_Required_Rate 16000)
    (Parameter.set 'Audio_Required_Format 'riff)
    (Parameter.set 'Audio_Command \"cp \$FILE $work/ah.wav\")
    (tts \"ah.xml\" 'singing))" >/dev/null 2>&1)
[ -s "$work/ah.wav" ] || { echo "make-fixtures.sh: festival wrote no audio" >&2; exit 1; }

# The steady stretchs: the ooh once its attack is over, the ah between its onset and the fall at its end.
if [ -n "$long" ]; then
    finish "$out/oohs-a3.wav" "$work/ooh.wav" 0.5 13.4 48000 float
    finish "$out/kal-ah-a3.wav" "$work/ah.wav" 2.8 11.6 16000 float
else
    finish "$out/oohs-a3-24k.wav" "$work/ooh.wav" 0.5 4 24000 16
    finish "$out/kal-ah-a3-16k.wav" "$work/ah.wav" 2.8 4 16000 16
fi
echo "make-fixtures.sh: wrote $(cd "$out" && ls oohs-a3*.wav kal-ah-a3*.wav | tr '\n' ' ')into $out"
