#!/usr/bin/env python3
"""The dependent chain of the inverse of order n, with every sum in its fixed order.

Walks the scalar operations of the factor, the inverse of the factor and
binv' binv exactly as the kernels order them (the terms of each sum one after
another, separate multiply and add), gives each result the time its last
input is ready plus the operation's latency, and prints the length of the
longest chain in cycles beside the count of real multiply-adds. No machine
can finish the inverse sooner than the chain, however many units it has;
neither can it beat the multiply-adds over its peak rate.

  python3 scripts/kernel_chain.py [n] [--peak128 GMAC/s] [--peak256 GMAC/s] [--ghz G]

Latencies are those of the processor the figures in docs/speed.md come
from (multiply 3, add 3, single division 10, a square root through double
27 with its two conversions); change them below for another.
"""
import argparse

MUL, ADD, DIV, ROOT, NEG = 3, 3, 10, 3 + 20 + 4, 1


def chain(n):
    b, bn, macs = {}, {}, 0
    b[1, 1] = ROOT
    b[2, 1] = b[1, 1] + DIV
    b[2, 2] = b[2, 1] + MUL + ADD + ROOT
    for i in range(3, n + 1):
        b[i, 1] = b[1, 1] + DIV
        bn[i] = b[i, 1] + MUL + ADD
        macs += 1
    for k in range(2, n + 1):
        if k >= 3:
            b[k, k] = bn[k] + ROOT
        for i in range(max(k + 1, 3), n + 1):
            t = 0
            for m in range(1, k):
                t = max(t, max(b[i, m], b[k, m]) + MUL) + ADD
                macs += 1
            b[i, k] = max(t, b[k, k]) + DIV
            bn[i] = max(bn[i], b[i, k] + MUL) + ADD
            macs += 1
    factor = max(b.values())
    factor_macs = macs
    inv = {}
    for i in range(1, n + 1):
        inv[i, i] = b[i, i] + DIV
    inv[2, 1] = max(b[2, 1], inv[1, 1], inv[2, 2]) + 2 * MUL + NEG
    for i in range(3, n + 1):
        for j in range(1, i):
            s = 0
            for k in range(j, i):
                s = max(s, max(b[i, k], inv[k, j]) + MUL) + ADD
                macs += 1
            inv[i, j] = max(s, inv[i, i]) + MUL + NEG
    triangle = max(inv.values())
    end = 0
    for i in range(1, n + 1):
        for j in range(1, i + 1):
            s = 0
            for k in range(i, n + 1):
                s = max(s, max(inv[k, i], inv[k, j]) + MUL) + ADD
                macs += 1
            end = max(end, s)
    return macs, factor_macs, factor, triangle, end


def groups(regs, per):
    """Register counts of the groups a row of `regs` registers is split into."""
    g = (regs + per - 1) // per
    out, done = [], 0
    for k in range(g):
        size = (regs - done + (g - k) - 1) // (g - k)
        out.append(size)
        done += size
    return out


def vector_pairs(n, L):
    """Vector multiply-add pairs the blocked kernels issue for registers of L
    lanes (numerics/kernel_blocks.h: the same blocks and groups)."""
    pairs = 0
    k = 2  # factor, columns 2 .. n; column 1 is scalar
    while n - k > 0:
        rows = n - k
        C = 4 if rows >= 4 else 2 if rows >= 2 else 1
        regs = -(-rows // L)
        pairs += regs * (C * (k - 1) + C * (C - 1) // 2 + C)
        k += C
    i0 = 3  # inverse of the factor, rows 3 .. n
    while i0 <= n:
        C = 4 if i0 + 3 <= n else 2 if i0 + 1 <= n else 1
        j0 = 1
        for R in groups(-(-(i0 + C - 1) // L), 2 if C >= 4 else 4):
            last = i0 - 1
            if j0 <= last:
                for S in range(R):
                    k0 = j0 + S * L
                    k1 = min(k0 + L - 1, last)
                    pairs += (k1 - k0 + 1) * (S + 1) * C
                    if k1 == last:
                        break
            pairs += max(0, last - (j0 + R * L) + 1) * R * C
            for c in range(C):
                for d in range(c):
                    pairs += sum(1 for r in range(R) if j0 + r * L <= i0 + d)
            j0 += R * L
        i0 += C
    i0 = 1  # binv' binv, columns 1 .. n
    while i0 <= n:
        if i0 + 3 <= n and i0 + 3 <= 2 * L:
            C = 4
        elif i0 + 1 <= n and i0 + 1 <= 4 * L:
            C = 2
        else:
            C = 1
        for R in groups(-(-(i0 + C - 1) // L), 8 // C):
            pairs += sum(d + 1 for d in range(C - 1)) * R + (n - (i0 + C - 1) + 1) * C * R
        i0 += C
    return pairs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("n", nargs="?", type=int, default=50)
    ap.add_argument("--peak128", type=float, default=21.8)
    ap.add_argument("--peak256", type=float, default=50.7)
    ap.add_argument("--ghz", type=float, default=3.17)
    a = ap.parse_args()
    macs, factor_macs, factor, triangle, end = chain(a.n)
    print(f"order {a.n}: {macs} real multiply-adds, {factor_macs} of them the factor's")
    print(f"longest chain: {factor} cycles to the factor's last entry, {triangle} to the factor's inverse, "
          f"{end} to the inverse ({end / a.ghz / 1e3:.2f} us at {a.ghz} GHz)")
    print(f"per column of the factor: {factor / (a.n - 1):.1f} cycles (a division, a square and a "
          f"subtraction, a root through double)")
    for L in (4, 8):
        p = vector_pairs(a.n, L)
        print(f"{32 * L}-bit kernels: {p} vector multiply-add pairs of {L} lanes, {p * L} lanes; "
              f"{macs / (p * L):.2f} of them live (the rest are the triangles' ragged edges)")
    for name, peak in (("128", a.peak128), ("256", a.peak256)):
        t = macs / peak / 1e3
        print(f"{name}-bit: the multiply-adds at the peak {peak} GMAC/s take {t:.2f} us; "
              f"0.8 of it is {t / 0.8:.2f} us; the factor alone at the peak {t * factor_macs / macs:.2f} us "
              f"against its chain {factor / a.ghz / 1e3:.2f} us")


if __name__ == "__main__":
    main()
