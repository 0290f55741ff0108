#!/usr/bin/env bash
# Renders the voices the shift judge reads, at 48 kHz, 32-bit float mono, -18 dBFS RMS, into DIR:
# FluidR3_GM's Voice Oohs on a melody C4 to C5 with a 20 ct vibrato at 5.5 Hz (oohs-melody), its
# Choir Aahs held on G5, about 784 Hz (aahs-g5), and the fixtures' high oohs D5 to A5, kal's sung
# words and alsa-utils' speech resampled (oohs-high, kal-words, speech).
#   make-shift-voices.sh DIR
# Needs fluidsynth, fluid-soundfont-gm, sox, python3.
set -euo pipefail
out=${1:?"make-shift-voices.sh needs a folder"}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../../tests/fixtures"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# $1 file, $2 program, $3 beats per note (480 ticks), $4 vibrato depth in cents, then notes.
python3 - "$work/melody.mid" 53 1.1 20 60 62 64 65 67 69 71 72 <<'PY'
import math, struct, sys
file, program, beats, cents = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
notes = [int(n) for n in sys.argv[5:]]
def var(n):
    out = [n & 0x7F]; n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80); n >>= 7
    return bytes(out)
def bend(v):
    v = max(0, min(16383, int(round(8192 + v))))
    return bytes([0xE0, v & 0x7F, v >> 7])
track = var(0) + bytes([0xC0, program]) + var(0) + bytes([0xB0, 91, 0]) + var(0) + bytes([0xB0, 93, 0])
step = int(480 * beats)
tick_s = 0.5 / 480
t = 0
events = []
for i, n in enumerate(notes):
    events.append((i * step, bytes([0x90, n, 100])))
    events.append(((i + 1) * step, bytes([0x80, n, 0])))
end = len(notes) * step + 480
for k in range(0, end, 10):   # bend range 2 st: 8192 per 200 ct
    events.append((k, bend(8192 * cents / 200.0 * math.sin(2 * math.pi * 5.5 * k * tick_s))))
events.sort(key=lambda e: e[0])
last = 0
for at, data in events:
    track += var(at - last) + data; last = at
track += var(480) + bytes([0xFF, 0x2F, 0])
with open(file, "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)
PY
python3 - "$work/g5.mid" <<'PY'
import struct, sys
def var(n):
    out = [n & 0x7F]; n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80); n >>= 7
    return bytes(out)
track = var(0) + bytes([0xC0, 52, 0, 0xB0, 91, 0, 0, 0xB0, 93, 0]) + var(0) + bytes([0x90, 79, 100]) + var(2880) + bytes([0x80, 79, 0]) + var(480) + bytes([0xFF, 0x2F, 0])
open(sys.argv[1], "wb").write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)
PY
for name in melody g5; do
    fluidsynth -ni -q -R 0 -C 0 -g 1.0 -r 48000 -o audio.file.format=float -F "$work/$name.wav" "$soundfont" "$work/$name.mid"
done

level() { # $1 source, $2 target, then sox effects
    local src=$1 dst=$2; shift 2
    sox -V1 -D "$src" -e floating-point -b 32 "$work/cut.wav" remix - "$@" rate -v 48000
    local gain
    gain=$(sox "$work/cut.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ { printf "%.4f", -18 - 20 * log($3) / log(10) }')
    sox -D "$work/cut.wav" -e floating-point -b 32 "$dst" gain "$gain"
}
level "$work/melody.wav" "$out/oohs-melody.wav" trim 0 5.3
level "$work/g5.wav" "$out/aahs-g5.wav" trim 0.3 2.5
level "$fixtures/oohs-high-24k.wav" "$out/oohs-high.wav"
level "$fixtures/kal-words-16k.wav" "$out/kal-words.wav"
level "$fixtures/alsa-speech-24k.wav" "$out/speech.wav"
echo "make-shift-voices.sh: wrote $(cd "$out" && ls -- *.wav | tr '\n' ' ')into $out"
