#!/usr/bin/env bash
# Ardour exports of a saved session with the Trillith LV2, HQ on and HQ off in its saved
# state: when the Trillith track first sounds, and where an impulse through it lands
# against the same impulse on a direct track.
#
# Needs Ardour 7 installed (Debian's `ardour`: ardour7-lua, ardour7-export), python3 and
# sox, and the LV2 built (cmake --build build --target Trillith_LV2).
#
# Usage: tools/ardour/export-check.sh [-r "48000 96000"] [-q "0 1"] [-n runs] [-s seconds]
#                                     [-b block] [-w workdir] [-l lv2-folder]
# Each run makes a session with ardour7-lua and session.lua (two mono tracks, "direct"
# and "trillith", a take recorded from the Dummy backend on each), replaces both takes with the same
# material (impulses and a voice), writes HQ into the plug-in's state that Ardour saved
# in the session folder (for HQ off), exports with ardour7-export (32-bit float, direct
# left, Trillith right), measures the export, and loads the session once more to read the
# latency Ardour holds for the Trillith track. A summary table ends the output. Run one
# at a time: Ardour instances share their configuration folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rates="48000"
qualities="0 1"
runs=3
seconds=10
block=1024
work=""
lv2="$root/build/Trillith_artefacts/Release/LV2"
voice="$root/tests/fixtures/alsa-speech-24k.wav"

while getopts "r:q:n:s:b:w:l:h" opt; do
    case $opt in
        r) rates=$OPTARG ;;
        q) qualities=$OPTARG ;;
        n) runs=$OPTARG ;;
        s) seconds=$OPTARG ;;
        b) block=$OPTARG ;;
        w) work=$OPTARG ;;
        l) lv2=$OPTARG ;;
        *) sed -n '2,17p' "$0"; exit 2 ;;
    esac
done

for tool in ardour7-lua ardour7-export python3 sox; do
    command -v "$tool" >/dev/null || { echo "$tool not found: this check needs Ardour 7, python3 and sox" >&2; exit 1; }
done
[ -f "$lv2/Trillith.lv2/manifest.ttl" ] || { echo "no Trillith.lv2 in $lv2: build Trillith_LV2 first" >&2; exit 1; }
[ -n "$work" ] || work=$(mktemp -d /tmp/trillith-ardour.XXXXXX)
mkdir -p "$work"
export LV2_PATH="$lv2"
tool="python3 $here/session_tool.py"
summary="$work/summary.txt"
: > "$summary"

for rate in $rates; do
    material_voice="$work/voice-$rate.wav"
    sox "$voice" -r "$rate" -b 16 -c 1 "$material_voice"
    for hq in $qualities; do
        for run in $(seq 1 "$runs"); do
            name="trl-$rate-hq$hq-$run"
            dir="$work/$name"
            rm -rf "$dir"
            echo "== $name"
            # One second more than the export, so the take covers it.
            TRL_ACTION=make TRL_DIR="$dir" TRL_NAME="$name" TRL_RATE="$rate" TRL_SECONDS=$((seconds + 1)) TRL_BLOCK="$block" \
                timeout 300 ardour7-lua "$here/session.lua" > "$dir.make.log" 2>&1 \
                || { echo "making the session failed (exit $?): $dir.make.log" >&2; tail -5 "$dir.make.log" >&2; exit 1; }
            grep "^trillith latency" "$dir.make.log" || true

            takes=("$dir/interchange/$name/audiofiles/"Take1_direct-1.wav "$dir/interchange/$name/audiofiles/"Take1_trillith-1.wav)
            frames=$($tool frames "${takes[0]}")
            [ "$frames" = "$($tool frames "${takes[1]}")" ] || { echo "the two takes differ in length" >&2; exit 1; }
            $tool material --rate "$rate" --frames "$frames" --voice "$material_voice" "${takes[@]}"
            rm -rf "$dir/peaks"/*

            state_dir=$(grep -o 'state-dir="[^"]*"' "$dir/$name.ardour" | head -1 | cut -d'"' -f2)
            state=$(ls "$dir"/plugins/*/"$state_dir"/state.ttl)
            if [ "$hq" = "0" ]; then
                $tool set-state "$state" quality=0.0
            fi
            $tool show-state "$state" quality

            out="$dir/export.wav"
            timeout 600 ardour7-export -b float -o "$out" "$dir" "$name" > "$dir.export.log" 2>&1 \
                || { echo "the export failed (exit $?): $dir.export.log" >&2; tail -5 "$dir.export.log" >&2; exit 1; }
            result=$($tool measure "$out")
            echo "$result"
            # What Ardour holds for the track once it has restored the session itself.
            latency=$(TRL_ACTION=latency TRL_DIR="$dir" TRL_NAME="$name" TRL_RATE="$rate" TRL_BLOCK="$block" \
                timeout 300 ardour7-lua "$here/session.lua" 2>&1 | grep "^trillith latency after load" | awk '{print $NF}' || true)
            echo "latency Ardour holds after loading the session: ${latency:-unread} samples"
            echo "$rate hq$hq run$run latency=${latency:-unread} $(echo "$result" | grep '^RESULT' | cut -d' ' -f2-)" >> "$summary"
        done
    done
done

echo
echo "== summary: first sound in s (above -60 dBFS); per impulse, the Trillith peak's offset in samples"
echo "   against the direct impulse and its level in dB against it"
cat "$summary"
echo "sessions and exports in $work"
