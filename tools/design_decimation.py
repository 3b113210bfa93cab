#!/usr/bin/python3
"""Designs the two free filters of the DSD decimators and PCM-to-DSD modulators.

1. The 69-tap first stage of the 44.1 kHz family (2822400 Hz, decimation by 8).
2. The 260-tap polyphase prototype shared by the 48 kHz family decimators (L = 5, 10, 20
   phases) and the modulators' 49-phase fractional stage.

Both are linear-phase minimax designs solved as linear programs. Every published tap
value, table sum and response point is an equality constraint; the remaining freedom
minimises the worst stop-band magnitude. The result is printed as C++ arrays for
dsd-engine/convert/DecimatorTables.cpp (paste between the marked lines).

Needs the Debian packages python3-numpy and python3-scipy.
"""
import sys
import numpy as np
from scipy.optimize import linprog

FS = 2822400.0


def amp_matrix(half_len, centre_idx, freqs):
    """Rows: amplitude of a symmetric filter at freqs (cycles/sample) in terms of the
    unique taps x[0..centre_idx] (x[centre_idx] is the centre)."""
    d = centre_idx - np.arange(half_len)             # distance from the centre
    m = 2.0 * np.cos(2 * np.pi * np.outer(freqs, d))
    if half_len > centre_idx:                         # odd length: centre counted once
        m[:, centre_idx] = 1.0
    return m


def solve(n_var, A_eq, b_eq, A_band, tol_band, A_stop, fixed, ranges=()):
    """min t  s.t.  |A_stop x| <= t, |A_band x - 1| <= tol, A_eq x = b_eq, fixed taps,
    lo <= a x <= hi for each (a, lo, hi) in ranges."""
    nv = n_var + 1
    c = np.zeros(nv); c[-1] = 1.0
    rows, rhs = [], []
    for a in A_stop:
        rows.append(np.append(a, -1.0)); rhs.append(0.0)
        rows.append(np.append(-a, -1.0)); rhs.append(0.0)
    for a in A_band:
        rows.append(np.append(a, 0.0)); rhs.append(1.0 + tol_band)
        rows.append(np.append(-a, 0.0)); rhs.append(-(1.0 - tol_band))
    for a, lo, hi in ranges:
        rows.append(np.append(a, 0.0)); rhs.append(hi)
        rows.append(np.append(-a, 0.0)); rhs.append(-lo)
    eq = [np.append(a, 0.0) for a in A_eq]
    beq = list(b_eq)
    for i, v in fixed.items():
        e = np.zeros(nv); e[i] = 1.0
        eq.append(e); beq.append(v)
    bounds = [(None, None)] * n_var + [(0, None)]
    r = linprog(c, A_ub=np.array(rows), b_ub=np.array(rhs), A_eq=np.array(eq),
                b_eq=np.array(beq), bounds=bounds, method="highs")
    if r.status != 0:
        sys.exit("design failed: " + r.message)
    return r.x[:n_var], r.x[-1]


def db(x):
    return 20 * np.log10(np.abs(x))


def design_byte_fir():
    # unique taps s[0..34], s[34] the centre; s[a] = s[68 - a]
    n, ctr = 35, 34
    fixed = {34: 0.07497564923731673, 33: 0.07403615514587458, 0: -1.2143212617251003e-06}
    eq, beq = [], []
    full = lambda a: a if a <= 34 else 68 - a          # index into the unique taps

    def row(terms):
        r = np.zeros(n)
        for a, sgn in terms:
            r[full(a)] += sgn
        return r
    eq.append(row([(a, 1) for a in range(69)])); beq.append(1.0)
    eq.append(row([(a, -1) for a in range(8)])); beq.append(0.0009557631949012328)   # T0[0]
    eq.append(row([(a, 1) for a in range(32, 40)])); beq.append(0.5475978736056973)   # T4[255]
    eq.append(row([(39 - k, 1 if (0xAA >> k) & 1 else -1) for k in range(8)]))
    beq.append(0.009500017359811576)                                                # T4[0xAA]
    # stated response points, each held to the precision it is stated with
    pts = {40000.0: (-0.22, 0.005), 84100.0: (-3.0, 0.05), 176400.0: (-30.0, 0.5)}
    ranges = [(amp_matrix(n, ctr, np.array([f / FS]))[0], 10 ** ((g - e) / 20), 10 ** ((g + e) / 20))
              for f, (g, e) in pts.items()]
    band = amp_matrix(n, ctr, np.linspace(0, 20000, 60) / FS)
    stop_f = np.concatenate([np.linspace(m * 352800 - 80000, min(m * 352800 + 80000, FS / 2), 120)
                             for m in range(1, 5)])
    stop = amp_matrix(n, ctr, stop_f / FS)
    x, t = solve(n, eq, beq, band, 0.0023, stop, fixed, ranges)
    s = np.array([x[full(a)] for a in range(69)])
    print(f"// byte FIR: worst stop band {db(t):.1f} dB", file=sys.stderr)
    return s


def fixed_set(name):
    """A published coefficient list, read from the engine's table source."""
    src = open("dsd-engine/convert/ConvertTables.cpp").read()
    body = src.split(name, 1)[1].split("{", 1)[1].split("}", 1)[0]
    return np.array([float(v) for v in body.replace(",", " ").split()])


def symmetric_response(h, f):
    c = (len(h) - 1) / 2
    return np.cos(2 * np.pi * np.outer(f, np.arange(len(h)) - c)) @ h


def fir33_response(f):
    p = fixed_set("kFir33Pairs[16] =")
    return symmetric_response(np.concatenate([p, [0.2752872835102427], p[::-1]]), f)


def halfband119_response(f):
    p = fixed_set("kHB119Pairs[30] =")
    h = np.zeros(119)
    h[59] = 0.500000156407095
    for j, v in enumerate(p):
        h[2 * j] = h[118 - 2 * j] = v
    return symmetric_response(h, f)


def design_prototype():
    # unique taps g[0..129]; g[m] = g[259 - m]
    n = 130
    full = lambda m: m if m < 130 else 259 - m
    fixed = {129: 0.01648766665941686, 0: -5.17921206138453e-05}
    rows_given = {
        0: [-5.179212061e-05, -0.001024244675, 0.008496253391, 0.01381953257, -0.0006676659288, -0.0001639644595],
        1: [-2.739239081e-05, -0.001159271577, 0.009125048065, 0.0132800927, -0.0006397750225, -0.0001705353052],
        7: [-8.244158559e-05, -0.001025479407, 0.01131200638, 0.01131200638, -0.001025479407, -8.244158559e-05],
        15: [-0.000219627647, -0.0003871210876, 0.01374171497, 0.008500274059, -0.001227050649],
        31: [-0.0006342394575, 0.00247299337, 0.01648766666, 0.00275070148, -0.000668970264],
    }
    for p, vals in rows_given.items():
        for k, v in enumerate(vals):
            i = full(49 * k + p)
            fixed.setdefault(i, v)                       # full-precision values win
    eq, beq = [], []
    for p in range(49):                                  # every row sums to 1/49
        r = np.zeros(n)
        for k in range(6):
            m = 49 * k + p
            if m < 260:
                r[full(m)] += 1
        eq.append(r); beq.append(1.0 / 49)
    # amplitude of the 260-tap (even length) filter about its centre 129.5
    def amp(freqs):
        d = 129.5 - np.arange(130)
        return 2.0 * np.cos(2 * np.pi * np.outer(freqs, d))
    a3 = amp(np.array([0.00658]))[0]                     # -3 dB point, to its stated digits
    ranges = [(a3, 10 ** (-3.05 / 20), 10 ** (-2.95 / 20))]
    a3b = amp(np.array([0.006575, 0.006585]))
    ranges += [(a3b[0], 10 ** (-3 / 20), 1.0), (a3b[1], 0.0, 10 ** (-3 / 20))]
    # pass band of the whole 48 kHz chain (prototype, FIR33, HB119) within 0.025 dB up to
    # 20 kHz (0.02 dB costs 30 dB of alias rejection against the published taps); at
    # L = 5 the prototype runs at 14112000 Hz, FIR33 at 288000, HB119 at 96000
    hz = np.linspace(0, 20000, 40)
    rest = fir33_response(hz / 288000) * halfband119_response(hz / 96000)
    a = amp(hz / 14112000)
    lo, hi = 10 ** (-0.025 / 20), 10 ** (0.025 / 20)
    ranges += [(a[i] * rest[i], lo, hi) for i in range(len(hz))]
    band = np.zeros((0, n))
    for l in (5, 10, 20):                                # each decimator phase near 1/L
        for d in range(l):
            r = np.zeros(n)
            for j in range(260 // l):
                r[full(j * l + d)] += 1
            ranges.append((r, (1 - 0.0035) / l, (1 + 0.0035) / l))
    stop_f = np.concatenate([np.linspace(m / 49 - 0.0017, m / 49 + 0.0017, 24) for m in range(1, 25)]
                            + [np.linspace(0.49, 0.5, 4)])
    stop = amp(stop_f)
    # drop redundant equalities (mirrored rows) so the LP stays well posed
    A = np.array(eq)
    keep, basis = [], np.zeros((0, n))
    for i, a in enumerate(A):
        trial = np.vstack([basis, a])
        if np.linalg.matrix_rank(trial, tol=1e-9) > basis.shape[0]:
            basis = trial; keep.append(i)
    x, t = solve(n, A[keep], np.array(beq)[keep], band, 0.0, stop, fixed, ranges)
    g = np.array([x[full(m)] for m in range(260)])
    print(f"// prototype: worst stop band {db(t):.1f} dB", file=sys.stderr)
    return g


def emit(name, v):
    print(f"const double {name}[{len(v)}] = {{")
    for i in range(0, len(v), 4):
        print("    " + ", ".join(f"{x:.17g}" for x in v[i:i + 4]) + ",")
    print("};")


if __name__ == "__main__":
    s = design_byte_fir()
    g = design_prototype()
    emit("kByteFirTaps", s)
    emit("kPolyphasePrototype", g)
