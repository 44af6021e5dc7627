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
    for name, peak in (("128", a.peak128), ("256", a.peak256)):
        t = macs / peak / 1e3
        print(f"{name}-bit: the multiply-adds at the peak {peak} GMAC/s take {t:.2f} us; "
              f"0.8 of it is {t / 0.8:.2f} us; the factor alone at the peak {t * factor_macs / macs:.2f} us "
              f"against its chain {factor / a.ghz / 1e3:.2f} us")


if __name__ == "__main__":
    main()
