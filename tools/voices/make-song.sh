#!/usr/bin/env bash
# Renders a sung line with words for the note-start checks, from Debian's packages: festival's
# kal diphone voice in its singing mode sings sixteen one-syllable words, each starting with a
# consonant, on C major notes from E3 to D4, every note sung off its scale note by up to 35 cents
# (given to festival as a frequency). Mono, 16 kHz (the voice's own rate), 16-bit, set to
# -18 dBFS RMS, dither-free, so a render repeats bit for bit. Beside the WAV a text file lists
# each word, its scale note (MIDI), the cents it is sung off that note and its length (s).
#
#   make-song.sh DIR     DIR/kal-song-16k.wav and DIR/kal-song-16k.txt (tools/tunejudge --song)
#
# Needs festival, festvox-kallpc16k and sox.
set -euo pipefail

out=${1:?"usage: make-song.sh DIR"}
mkdir -p "$out"
for tool in festival sox awk; do
    command -v "$tool" >/dev/null || { echo "make-song.sh: $tool is missing" >&2; exit 1; }
done
[ -d /usr/share/festival/voices/english/kal_diphone ] \
    || { echo "make-song.sh: the kal voice is missing (apt-get install festvox-kallpc16k)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# word, scale note, cents off it, seconds
cat > "$work/song.txt" <<'SONG'
Sing 55 20 0.40
to 57 -31 0.30
me 60 35 0.45
when 59 -15 0.30
the 57 28 0.20
cold 55 -35 0.45
wind 57 10 0.35
blows 60 -24 0.45
down 62 31 0.40
by 60 -8 0.30
the 59 24 0.20
dark 57 -30 0.40
grey 55 15 0.35
sea 52 -20 0.45
sweet 53 33 0.35
friend 55 -12 0.60
SONG

{
    echo '<?xml version="1.0"?>'
    echo '<!DOCTYPE SINGING PUBLIC "-//SINGING//DTD SINGING mark up//EN" "Singing.v0_1.dtd" []>'
    echo '<SINGING BPM="30">'
    awk '{ printf "<DURATION SECONDS=\"%s\"><PITCH FREQ=\"%.2f\">%s</PITCH></DURATION>\n", $4, 440 * exp(log(2) * ($2 + $3 / 100 - 69) / 12), $1 }' "$work/song.txt"
    echo '</SINGING>'
} > "$work/song.xml"

(cd "$work" && festival --batch "(begin (voice_kal_diphone)
    (Parameter.set 'Audio_Method 'Audio_Command)
    (Parameter.set 'Audio_Required_Rate 16000)
    (Parameter.set 'Audio_Required_Format 'riff)
    (Parameter.set 'Audio_Command \"cp \$FILE $work/sung.wav\")
    (tts \"song.xml\" 'singing))" >/dev/null 2>&1)
[ -s "$work/sung.wav" ] || { echo "make-song.sh: festival wrote no audio" >&2; exit 1; }

gain=$(sox "$work/sung.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ { printf "%.4f", -18 - 20 * log($3) / log(10) }')
sox -V1 -D "$work/sung.wav" -e signed-integer -b 16 "$out/kal-song-16k.wav" remix - gain "$gain"
cp "$work/song.txt" "$out/kal-song-16k.txt"
echo "make-song.sh: wrote kal-song-16k.wav and kal-song-16k.txt into $out"
