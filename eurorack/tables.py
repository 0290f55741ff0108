#!/usr/bin/env python3
"""Writes the constant lookup tables of the eurorack engines.

    python3 eurorack/tables.py           rewrites the generated Resources files
    python3 eurorack/tables.py --check   fails when a committed file differs from
                                         what the rules give (to float precision)

Each table is built in double precision from its rule and stored as 32-bit floats.
"""

import math
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def sin_table(n):
    return [math.sin(2.0 * math.pi * i / 1024.0) for i in range(n)]


def pchip(knots):
    """Monotone cubic through (x, y) knots; returns a function of x."""
    xs = [k[0] for k in knots]
    ys = [k[1] for k in knots]
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0] = d[0]
    m[-1] = d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0.0:
            m[i] = 0.0
        else:
            w1 = 2.0 * h[i] + h[i - 1]
            w2 = h[i] + 2.0 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def f(x):
        k = 0
        while k < n - 2 and x > xs[k + 1]:
            k += 1
        t = (x - xs[k]) / h[k]
        t2, t3 = t * t, t * t * t
        return ((2 * t3 - 3 * t2 + 1) * ys[k] + (t3 - 2 * t2 + t) * h[k] * m[k]
                + (-2 * t3 + 3 * t2) * ys[k + 1] + (t3 - t2) * h[k] * m[k + 1])

    return f


# The folding curve: a smooth line through fixed rows, zero crossings and the
# extremes of the oscillating zone around the centre (entry 2048 = input 0).
FOLD_KNOTS = [
    (0, -0.8678009), (1024, -0.840029), (1536, -0.754686), (1746.0, 0.0),
    (1792, 0.504257), (1832.4, 0.0), (1879.0, -0.58), (1925.5, 0.0),
    (1947.9, 0.61), (1970.3, 0.0), (1993.0, -0.62), (2015.8, 0.0),
    (2032, 0.594795), (2047, 0.067638), (2048, 0.0047668), (2048.08, 0.0),
    (2049, -0.0584301), (2064, -0.594856), (2081.2, 0.0), (2105.9, 0.62),
    (2130.6, 0.0), (2156.6, -0.6), (2182.7, 0.0), (2242.0, 0.57),
    (2302.0, 0.0), (2304, -0.025705), (2363.0, -0.53), (2424.0, 0.0),
    (2560, 0.653103), (3072, 0.819178), (4096, 0.867667),
]


def fold_table():
    f = pchip(FOLD_KNOTS)
    return [f(float(i)) for i in range(4097)]


def wave(terms_i, n=1025):
    """In-phase table: sum of A sin(h t + p); quadrature: sum of A cos(h t + p)."""
    ti, tq = [], []
    for i in range(n):
        t = 2.0 * math.pi * i / 1024.0
        ti.append(sum(a * math.sin(h * t + p) for a, h, p in terms_i))
        tq.append(sum(a * math.cos(h * t + p) for a, h, p in terms_i))
    return ti, tq


BUZZY = [(2, 0.1587401, 0.2538729), (3, -0.1135262, 0.2331075), (4, 0.0744706, -0.0078929),
         (5, 0.1998528, 0.2551871), (6, -0.0701056, 0.1934889), (7, 0.1426774, -0.0305875)]


def buzzy_terms():
    # a sin(ht) + b cos(ht) = a sin(ht) + b sin(ht + pi/2)
    terms = []
    for h, a, b in BUZZY:
        terms.append((a, h, 0.0))
        terms.append((b, h, math.pi / 2.0))
    return terms


def clamp(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


def atan_table():
    # Indexed by 512 x (smaller component / magnitude) = 512 x sin(angle within the
    # octant); gives that angle in 16-bit turns (0x4000 = a quarter turn).
    return [min(16383, int(math.floor(16384.0 * math.asin(i / 512.0) / (math.pi / 2.0)))) for i in range(513)]


def stmlib_tables():
    return [
        ("lut_pitch_ratio_high", "float", [2.0 ** ((i - 128) / 12.0) for i in range(256)]),
        ("lut_pitch_ratio_low", "float", [2.0 ** (i / 3072.0) for i in range(256)]),
        ("atan_lut", "int16_t", atan_table()),
    ]


def solve(matrix, rhs):
    """Gaussian elimination with partial pivoting."""
    n = len(rhs)
    a = [list(row) + [r] for row, r in zip(matrix, rhs)]
    for c in range(n):
        pivot = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[pivot] = a[pivot], a[c]
        for r in range(n):
            if r != c:
                f = a[r][c] / a[c][c]
                for k in range(c, n + 1):
                    a[r][k] -= f * a[c][k]
    return [a[i][n] / a[i][i] for i in range(n)]


# Rows the spectral window must pass through.
SINE_WINDOW_ROWS = [(1, 0.000172581), (2, 0.000410344), (256, 0.164064), (512, 0.359867), (1024, math.sqrt(0.5))]


def sine_window_4096():
    """Power-complementary window w = sin(pi/2 g(i / 2048)) with g(x) + g(1 - x) = 1,
    symmetric about 2048. On 0..0.5, g(x) = x^1.25 (p0 + p1 x + ... + p4 x^4), the
    power law that the first rows show, its five coefficients solved so that w
    passes through the telling rows; g mirrors to 1 - g(1 - x) above 0.5."""
    xs = [i / 2048.0 for i, _ in SINE_WINDOW_ROWS]
    gs = [math.asin(w) / (math.pi / 2.0) for _, w in SINE_WINDOW_ROWS]
    p = solve([[x ** 1.25 * x ** k for k in range(5)] for x in xs], gs)

    def g(x):
        if x > 0.5:
            return 1.0 - g(1.0 - x)
        return x ** 1.25 * sum(c * x ** k for k, c in enumerate(p))

    rising = [math.sin(math.pi / 2.0 * g(i / 2048.0)) for i in range(2049)]
    return [rising[i] if i <= 2048 else rising[4096 - i] for i in range(4096)]


def src_filter_45():
    """Symmetric 45-tap low-pass for 2:1 rate conversion with a DC gain of 1: a
    sinc of cutoff fc shaped by the window 1 + b1 cos(pi m / 22) + b2 cos(2 pi m / 22),
    with fc, b1 and b2 solved (Newton) so that the centre, its neighbours and the
    outermost taps take their fixed values."""
    centre, neighbour, outer = 0.45280322, 0.31578693, -0.00069286069

    def taps(fc, b1, b2):
        h = []
        for n in range(45):
            m = n - 22
            s = 2.0 * fc if m == 0 else math.sin(2.0 * math.pi * fc * m) / (math.pi * m)
            h.append(s * (1.0 + b1 * math.cos(math.pi * m / 22.0) + b2 * math.cos(2.0 * math.pi * m / 22.0)))
        total = sum(h)
        return [x / total for x in h]

    def residual(q):
        h = taps(*q)
        return [h[22] - centre, h[23] - neighbour, h[0] - outer]

    q = [0.225, 1.0, 0.0]
    for _ in range(50):
        f = residual(q)
        jac = []
        for k in range(3):
            d = list(q)
            d[k] += 1e-7
            fk = residual(d)
            jac.append([(fk[i] - f[i]) / 1e-7 for i in range(3)])
        dq = solve([[jac[k][i] for k in range(3)] for i in range(3)], [-x for x in f])
        q = [a + b for a, b in zip(q, dq)]
    return taps(*q)


def clouds_tables():
    def xt(i):
        return clamp(0.5 + 1.04 * (i / 16.0 - 0.5), 0.0, 1.0)
    return [
        ("lut_sin", "float", sin_table(1281)),
        ("lut_window", "float", [0.5 - 0.5 * math.cos(math.pi * i / 4096.0) for i in range(4097)]),
        ("lut_xfade_in", "float", [math.sqrt(0.5) * math.sin(math.pi / 2.0 * xt(i)) for i in range(17)]),
        ("lut_xfade_out", "float", [math.sqrt(0.5) * math.cos(math.pi / 2.0 * xt(i)) for i in range(17)]),
        ("lut_grain_size", "float", [float(math.floor(1024.0 * 2.0 ** (i / 64.0))) for i in range(257)]),
        ("lut_sine_window_4096", "float", sine_window_4096()),
        ("src_filter_1x_2_45", "float", src_filter_45()),
    ]


def warps_tables():
    def xt(i):
        return clamp(1.04 * i / 257.0 - 0.02, 0.0, 1.0)
    sine_i, sine_q = wave([(-1.0, 1, 0.0)])
    harm = [(-0.5595801, 1, 0.0), (-0.27979, 2, 0.0), (0.27979, 5, 0.0)]
    harm_i, harm_q = wave(harm)
    buzzy_i, buzzy_q = wave(buzzy_terms())
    return [
        ("lut_midi_to_f_high", "float",
         [min(0.125, 440.0 / 96000.0 * 2.0 ** ((i - 117) / 12.0)) for i in range(256)]),
        # The fine tuning table is stmlib::lut_pitch_ratio_low.
        ("lut_sin", "float", sin_table(1281) + [0.0]),
        ("lut_xfade_in", "float", [math.sqrt(0.5) * math.sin(math.pi / 2.0 * xt(i)) for i in range(257)] + [0.0]),
        ("lut_xfade_out", "float", [math.sqrt(0.5) * math.cos(math.pi / 2.0 * xt(i)) for i in range(257)] + [0.0]),
        ("lut_bipolar_fold", "float", fold_table() + [0.0]),
        ("wav_sine_i", "float", sine_i),
        ("wav_sine_q", "float", sine_q),
        ("wav_harmonics_i", "float", harm_i),
        ("wav_harmonics_q", "float", harm_q),
        ("wav_buzzy_i", "float", buzzy_i),
        ("wav_buzzy_q", "float", buzzy_q),
    ]


LIBRARIES = [
    ("stmlib", "Shared lookup tables of the eurorack engines.", stmlib_tables),
    ("clouds", "Lookup tables of the granular engine.", clouds_tables),
    ("warps", "Lookup tables of the cross-modulation engine.", warps_tables),
]


def fmt(v):
    v = f32(v)
    if v == 0.0:
        return "0.0f"
    s = "%.9g" % v
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


def render(ns, title, tables):
    header = ["// Generated by eurorack/tables.py; do not edit.", "// " + title, "#pragma once", ""]
    if any(ctype != "float" for _, ctype, _ in tables):
        header += ["#include <cstdint>", ""]
    header += ["namespace " + ns, "{"]
    source = ["// Generated by eurorack/tables.py; do not edit.",
              '#include "eurorack/%s/Resources.h"' % ns, "", "namespace " + ns, "{"]
    for name, ctype, values in tables:
        header.append("extern const %s %s[%d];" % (ctype, name, len(values)))
        source.append("const %s %s[%d] = {" % (ctype, name, len(values)))
        cells = [fmt(v) if ctype == "float" else str(int(v)) for v in values]
        for k in range(0, len(cells), 6):
            source.append("    " + ", ".join(cells[k:k + 6]) + ",")
        source.append("};")
        source.append("")
    header += ["} // namespace " + ns, ""]
    source[-1:] = ["} // namespace " + ns, ""]
    return "\n".join(header), "\n".join(source)


def parse(text):
    out = {}
    for m in re.finditer(r"const (?:float|int16_t) (\w+)\[(\d+)\] = \{(.*?)\};", text, re.S):
        out[m.group(1)] = [float(x.strip().rstrip("f")) for x in m.group(3).split(",") if x.strip()]
    return out


def main():
    check = "--check" in sys.argv[1:]
    problems = []
    for ns, title, make in LIBRARIES:
        tables = make()
        header, source = render(ns, title, tables)
        folder = os.path.join(HERE, ns)
        hpath = os.path.join(folder, "Resources.h")
        cpath = os.path.join(folder, "Resources.cpp")
        if not check:
            os.makedirs(folder, exist_ok=True)
            for path, text in ((hpath, header), (cpath, source)):
                with open(path, "w") as fh:
                    fh.write(text)
            continue
        try:
            with open(hpath) as fh:
                committed_header = fh.read()
            with open(cpath) as fh:
                committed = parse(fh.read())
        except OSError as e:
            problems.append(str(e))
            continue
        if committed_header != header:
            problems.append("%s differs from the generator's declarations" % hpath)
        for name, _, values in tables:
            got = committed.get(name)
            if got is None or len(got) != len(values):
                problems.append("%s::%s is missing or has the wrong size" % (ns, name))
                continue
            for i, (a, b) in enumerate(zip(got, values)):
                if abs(a - f32(b)) > 1.5e-7 * max(1.0, abs(b)):
                    problems.append("%s::%s[%d] = %r, the rule gives %r" % (ns, name, i, a, b))
                    break
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
