#!/usr/bin/env bash
# Renders the recorded voices of tests/fixtures from Debian's packages: the two that the tuning
# checks bend along their note curves, a held "ooh" on A3 (FluidR3_GM's Voice Oohs through
# fluidsynth, no reverb or chorus) and a sung "ah" on A3 (festival's kal diphone voice in its
# singing mode), each cut to its steady stretch; and the four phrases the gain stager plays the
# factory presets with: a choir's "aah" (Choir Aahs) on G2 A2 B2 D3 G2, a voice's "ooh" (Voice
# Oohs) on D5 E5 F#5 A5 D5, the kal voice singing words on A3 B3 C#4 E4 D4 B3 A3, and recorded
# speech, three of alsa-utils' channel names joined; and a held Choir Aahs "aah" on A3 with
# nothing above 5 kHz, for the shifted-voice check. Each is mono and set to -18 dBFS RMS,
# dither-free, so a render repeats bit for bit.
#
#   make-fixtures.sh             the fixtures in tests/fixtures (16-bit: the held voices 4 s, ooh
#                                at 24 kHz, ah at the voice's own 16 kHz; the phrases 3 to 5 s,
#                                at 24 kHz, the kal voice at 16 kHz; the A3 aah 1.5 s at 48 kHz)
#   make-fixtures.sh --long DIR  long renders into DIR (ooh 13.4 s at 48 kHz, ah 11.6 s at 16 kHz,
#                                32-bit float)
#
# Needs fluidsynth, fluid-soundfont-gm, festival, festvox-kallpc16k, alsa-utils and sox.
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

# Writes $1 from $2: the stretch from $3 s lasting $4 s, at rate $5, as $6 (16 or float), then
# any further sox effects given.
finish() {
    local target=$1 source=$2 from=$3 length=$4 rate=$5 kind=$6
    shift 6
    sox -V1 -D "$source" -e floating-point -b 32 "$work/cut.wav" remix - trim "$from" "$length" rate -v "$rate" "$@"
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

# Sings $work/$1.xml with the kal voice in festival's singing mode into $work/$1.wav, at 16 kHz.
sing() {
    (cd "$work" && festival --batch "(begin (voice_kal_diphone)
        (Parameter.set 'Audio_Method 'Audio_Command)
        (Parameter.set 'Audio_Required_Rate 16000)
        (Parameter.set 'Audio_Required_Format 'riff)
        (Parameter.set 'Audio_Command \"cp \$FILE $work/$1.wav\")
        (tts \"$1.xml\" 'singing))" >/dev/null 2>&1)
    [ -s "$work/$1.wav" ] || { echo "make-fixtures.sh: festival wrote no audio for $1" >&2; exit 1; }
}

# "ah" on A3 for 10 beats at 30 bpm: the singing mode sings an octave below the note it is given.
cat > "$work/ah.xml" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE SINGING PUBLIC "-//SINGING//DTD SINGING mark up//EN" "Singing.v0_1.dtd" []>
<SINGING BPM="30">
<DURATION BEATS="10.0"><PITCH NOTE="A4">ah</PITCH></DURATION>
</SINGING>
XML
sing ah

# The steady stretchs: the ooh once its attack is over, the ah between its onset and the fall at its end.
if [ -n "$long" ]; then
    finish "$out/oohs-a3.wav" "$work/ooh.wav" 0.5 13.4 48000 float
    finish "$out/kal-ah-a3.wav" "$work/ah.wav" 2.8 11.6 16000 float
else
    finish "$out/oohs-a3-24k.wav" "$work/ooh.wav" 0.5 4 24000 16
    finish "$out/kal-ah-a3-16k.wav" "$work/ah.wav" 2.8 4 16000 16
fi
[ -n "$long" ] && { echo "make-fixtures.sh: wrote $(cd "$out" && ls oohs-a3*.wav kal-ah-a3*.wav | tr '\n' ' ')into $out"; exit 0; }

# A legato phrase of notes, 0.55 s each (or $PHRASE_STEP ticks), on a GM program, reverb and
# chorus sends at 0: $1 the file, $2 the program, then the notes. 480 ticks a beat at 120 bpm;
# each note ends as the next starts, the last held as long and then let ring for a second.
phrase_midi() {
    local file=$1 program=$2
    shift 2
    PHRASE_STEP=${PHRASE_STEP:-528} python3 - "$file" "$program" "$@" <<'PY'
import os, struct, sys
file, program, notes = sys.argv[1], int(sys.argv[2]), [int(n) for n in sys.argv[3:]]
def var(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)
step = int(os.environ["PHRASE_STEP"])  # 528: 0.55 s
track = var(0) + bytes([0xC0, program]) + var(0) + bytes([0xB0, 91, 0]) + var(0) + bytes([0xB0, 93, 0])
for i, n in enumerate(notes):
    track += var(0) + bytes([0x90, n, 100]) + var(step) + bytes([0x80, n, 0])
track += var(960) + bytes([0xFF, 0x2F, 0])
with open(file, "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)
PY
}
phrase_midi "$work/choir.mid" 52 43 45 47 50 43
phrase_midi "$work/oohs.mid" 53 74 76 78 81 74
for name in choir oohs; do
    fluidsynth -ni -q -R 0 -C 0 -g 1.0 -r 48000 -o audio.file.format=float -F "$work/$name.wav" "$soundfont" "$work/$name.mid"
done
finish "$out/choir-aah-low-24k.wav" "$work/choir.wav" 0 3.6 24000 16
finish "$out/oohs-high-24k.wav" "$work/oohs.wav" 0 3.6 24000 16

# The held "aah" (Choir Aahs) on A3 that a voice raised by ROBOT plays, 6 beats, from 0.5 s after
# its onset, low-passed at 4.6 kHz so that nothing lies above 5 kHz, at 48 kHz.
PHRASE_STEP=2880 phrase_midi "$work/aah-a3.mid" 52 57
fluidsynth -ni -q -R 0 -C 0 -g 1.0 -r 48000 -o audio.file.format=float -F "$work/aah-a3.wav" "$soundfont" "$work/aah-a3.mid"
finish "$out/aahs-a3-lp-48k.wav" "$work/aah-a3.wav" 0.5 1.5 48000 16 sinc -4600 sinc -4600

# Words sung on a phrase, a beat each at 100 bpm (the voice sings an octave below the notes).
cat > "$work/words.xml" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE SINGING PUBLIC "-//SINGING//DTD SINGING mark up//EN" "Singing.v0_1.dtd" []>
<SINGING BPM="100">
<DURATION BEATS="1.0"><PITCH NOTE="A4">sing</PITCH></DURATION>
<DURATION BEATS="1.0"><PITCH NOTE="B4">me</PITCH></DURATION>
<DURATION BEATS="1.0"><PITCH NOTE="C#5">a</PITCH></DURATION>
<DURATION BEATS="1.0"><PITCH NOTE="E5">song</PITCH></DURATION>
<DURATION BEATS="1.0"><PITCH NOTE="D5">of</PITCH></DURATION>
<DURATION BEATS="1.0"><PITCH NOTE="B4">the</PITCH></DURATION>
<DURATION BEATS="2.0"><PITCH NOTE="A4">sea</PITCH></DURATION>
</SINGING>
XML
sing words
finish "$out/kal-words-16k.wav" "$work/words.wav" 0 "$(sox "$work/words.wav" -n stat 2>&1 | awk '/^Length/ { print $3 }')" 16000 16

# Speech: three channel names, each with its silences cut, 0.2 s apart.
speech=()
for name in Front_Center Front_Left Side_Left; do
    sox -V1 -D "/usr/share/sounds/alsa/$name.wav" -e floating-point -b 32 "$work/$name.wav" \
        silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse pad 0 0.2
    speech+=("$work/$name.wav")
done
sox -V1 -D "${speech[@]}" "$work/speech.wav"
finish "$out/alsa-speech-24k.wav" "$work/speech.wav" 0 "$(sox "$work/speech.wav" -n stat 2>&1 | awk '/^Length/ { print $3 }')" 24000 16
echo "make-fixtures.sh: wrote $(cd "$out" && ls -- *.wav | tr '\n' ' ')into $out"
