#!/usr/bin/env python3
"""Helper of export-check.sh: writes the takes' material, sets a parameter in the Trillith
state an Ardour session keeps, and measures an export (direct track left, Trillith right).
Standard library only."""

import argparse
import array
import math
import re
import struct
import sys
import wave
import xml.etree.ElementTree as ET

# Layout of the material, in seconds: a lone impulse, the voice, then lone impulses.
FIRST_IMPULSE = 0.25
VOICE_START = 0.5
IMPULSE_GAP = 1.5
IMPULSE_LEVEL = 0.5
QUIET_AROUND = 0.2  # each impulse has at least this much silence on either side
SOUND_FLOOR = 1.0e-3  # -60 dBFS: "sounding"


# ---------------------------------------------------------------------------------------
# WAV files

def read_wav(path):
    """Returns (rate, channels, samples as a list of per-channel float arrays)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        tag, size = struct.unpack_from("<4sI", data, pos)
        chunk = data[pos + 8 : pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", chunk)
            if fmt[0] == 0xFFFE:
                fmt = (struct.unpack_from("<H", chunk, 24)[0],) + fmt[1:]
        elif tag == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    code, channels, rate, _, _, bits = fmt
    if code == 3 and bits == 32:
        flat = array.array("f", body[: len(body) // 4 * 4])
    elif code == 1 and bits == 16:
        flat = array.array("f", (v / 32768.0 for v in array.array("h", body[: len(body) // 2 * 2])))
    else:
        raise SystemExit(f"{path}: format {code}/{bits} bits not read here")
    if sys.byteorder != "little":
        flat.byteswap()
    return rate, channels, [flat[c::channels] for c in range(channels)]


def write_float_wav(path, rate, samples):
    body = array.array("f", samples)
    if sys.byteorder != "little":
        body.byteswap()
    raw = body.tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    fact = struct.pack("<I", len(samples))
    with open(path, "wb") as f:
        f.write(struct.pack("<4sI4s", b"RIFF", 4 + 8 + len(fmt) + 8 + len(fact) + 8 + len(raw), b"WAVE"))
        f.write(struct.pack("<4sI", b"fmt ", len(fmt)) + fmt)
        f.write(struct.pack("<4sI", b"fact", len(fact)) + fact)
        f.write(struct.pack("<4sI", b"data", len(raw)) + raw)


def wav_frames(path):
    _, _, channels = read_wav(path)
    return len(channels[0])


# ---------------------------------------------------------------------------------------
# The material

def impulse_times(rate, frames, voice_frames):
    """Sample positions of the impulses that fit in `frames` with silence around them."""
    quiet = int(QUIET_AROUND * rate)
    times = [int(FIRST_IMPULSE * rate)]
    t = int(VOICE_START * rate) + voice_frames + int(0.7 * rate)
    while t + quiet < frames:
        times.append(t)
        t += int(IMPULSE_GAP * rate)
    return times


def make_material(args):
    rate, channels, voice = read_wav(args.voice)
    if rate != args.rate or channels != 1:
        raise SystemExit(f"{args.voice}: mono at {args.rate} Hz expected")
    voice = voice[0]
    frames = args.frames
    out = array.array("f", bytes(4 * frames))
    start = int(VOICE_START * rate)
    room = max(0, min(len(voice), frames - start - int(0.9 * rate)))
    out[start : start + room] = voice[:room]
    for t in impulse_times(rate, frames, room):
        out[t] = IMPULSE_LEVEL
    for path in args.out:
        write_float_wav(path, rate, out)
    print(f"material: {frames} frames at {rate} Hz, voice {room / rate:.2f} s, impulses at "
          + ", ".join(f"{t / rate:.2f}" for t in impulse_times(rate, frames, room)) + " s")


# ---------------------------------------------------------------------------------------
# The plug-in's state in the session: an LV2 state file whose StateString is a JUCE
# memory block ("size." then six bits a character, least significant first) holding
# JUCE's binary XML frame ("VC2!", the text's length, the text).

CHARS = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
STATE_KEY = re.compile(r'(trillith:StateString>\s*")(\d+)\.([^"]*)"')


def decode_block(size, text):
    value = 0
    for i, c in enumerate(text):
        value |= CHARS.index(c) << (6 * i)
    return value.to_bytes((len(text) * 6 + 7) // 8 + 1, "little")[:size]


def encode_block(data):
    value = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(CHARS[(value >> (6 * i)) & 63] for i in range(count))


def unframe_xml(block):
    magic, length = struct.unpack_from("<4sI", block)
    if magic != b"VC2!":
        raise SystemExit("the state blob is not JUCE's binary XML")
    return block[8 : 8 + length].rstrip(b"\0").decode("utf-8")


def frame_xml(text):
    raw = text.encode("utf-8") + b"\0"
    return struct.pack("<4sI", b"VC2!", len(raw)) + raw


def set_state(args):
    with open(args.state, encoding="utf-8") as f:
        ttl = f.read()
    found = STATE_KEY.search(ttl)
    if found is None:
        raise SystemExit(f"{args.state}: no Trillith state string")
    text = unframe_xml(decode_block(int(found.group(2)), found.group(3)))
    root = ET.fromstring(text)
    for setting in args.set:
        pid, value = setting.split("=", 1)
        # The live setting is the root's own PARAM; the A/B slot's copy is left alone.
        params = [p for p in root.findall("PARAM") if p.get("id") == pid]
        if len(params) != 1:
            raise SystemExit(f"{args.state}: {len(params)} top-level PARAM {pid}")
        old = params[0].get("value")
        tag = f'<PARAM id="{pid}" value="{old}"/>'
        if text.count(tag) < 1:
            raise SystemExit(f"{args.state}: {tag} not found as written")
        text = text.replace(tag, f'<PARAM id="{pid}" value="{value}"/>', 1)
        print(f"state: {pid} {old} -> {value}")
    block = encode_block(frame_xml(text))
    size, encoded = block.split(".", 1)
    if unframe_xml(decode_block(int(size), encoded)) != text:
        raise SystemExit("the state did not survive its own encoding")
    ttl = ttl[: found.start(2)] + block + ttl[found.end(3) :]
    with open(args.state, "w", encoding="utf-8") as f:
        f.write(ttl)


def show_state(args):
    with open(args.state, encoding="utf-8") as f:
        found = STATE_KEY.search(f.read())
    root = ET.fromstring(unframe_xml(decode_block(int(found.group(2)), found.group(3))))
    for p in root.findall("PARAM"):
        if p.get("id") in args.ids:
            print(f"state: {p.get('id')} = {p.get('value')}")


# ---------------------------------------------------------------------------------------
# Measuring an export

def first_above(x, floor):
    for i, v in enumerate(x):
        if abs(v) > floor:
            return i
    return None


def peak_near(x, centre, reach):
    lo, hi = max(0, centre - reach), min(len(x), centre + reach + 1)
    best = max(range(lo, hi), key=lambda i: abs(x[i]))
    return best, abs(x[best])


def measure(args):
    rate, channels, tracks = read_wav(args.export)
    if channels != 2:
        raise SystemExit(f"{args.export}: two channels expected")
    direct, fx = tracks
    n = len(direct)
    # The direct track's impulses: lone samples well above everything around them.
    reach = int(0.05 * rate)
    impulses = []
    i = 0
    while i < n:
        if abs(direct[i]) > 0.25:
            lo, hi = max(0, i - reach), min(n, i + reach + 1)
            if all(abs(direct[j]) < 0.01 for j in range(lo, hi) if j != i):
                impulses.append(i)
            i += reach
        i += 1
    first_direct = first_above(direct, SOUND_FLOOR)
    first_fx = first_above(fx, SOUND_FLOOR)
    second = fx[: min(n, rate)]
    rms_first_second = (sum(v * v for v in second) / max(1, len(second))) ** 0.5
    offsets = []
    for t in impulses:
        at, level = peak_near(fx, t, reach)
        offsets.append((t, at - t, level))
    fmt = lambda v: "none" if v is None else f"{v / rate:.4f}"
    print(f"export {args.export}: {n} frames at {rate} Hz ({n / rate:.2f} s)")
    print(f"first sound (>-60 dBFS): direct {fmt(first_direct)} s, trillith {fmt(first_fx)} s; "
          f"trillith RMS in the first second {rms_first_second:.2e}")
    for t, off, level in offsets:
        print(f"impulse at {t / rate:.4f} s: trillith peak {off:+d} samples, {decibels(level / abs(direct[t])):+.1f} dB "
              "against the direct one")
    # One summary line for the script's table.
    print("RESULT first_direct=%s first_trillith=%s offsets=%s levels_dB=%s" % (
        fmt(first_direct), fmt(first_fx),
        ",".join(f"{o[1]:+d}" for o in offsets) or "none",
        ",".join(f"{decibels(o[2] / abs(direct[o[0]])):+.1f}" for o in offsets) or "none"))


def decibels(ratio):
    return 20.0 * math.log10(ratio) if ratio > 0 else float("-inf")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("frames", help="print a WAV file's length in frames")
    p.add_argument("wav")
    p = sub.add_parser("material", help="write the takes' material")
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--frames", type=int, required=True)
    p.add_argument("--voice", required=True, help="mono 16-bit WAV at the session rate")
    p.add_argument("out", nargs="+")
    p = sub.add_parser("set-state", help="set top-level parameters in a Trillith LV2 state file")
    p.add_argument("state")
    p.add_argument("set", nargs="+", metavar="ID=VALUE")
    p = sub.add_parser("show-state", help="print top-level parameters of a Trillith LV2 state file")
    p.add_argument("state")
    p.add_argument("ids", nargs="+")
    p = sub.add_parser("measure", help="measure an export: direct track left, Trillith right")
    p.add_argument("export")
    args = parser.parse_args()
    if args.command == "frames":
        print(wav_frames(args.wav))
    else:
        {"material": make_material, "set-state": set_state, "show-state": show_state,
         "measure": measure}[args.command](args)


if __name__ == "__main__":
    main()
