#!/usr/bin/env python3
"""The transfer near a gage against the regional estimate, on generated pairs.

For each flood seed, `gen_morva_data --pairs --truth` (with --nested unless
--independent) writes a data set, its truth and the station pairs one
upstream of the other on the same stream with an area ratio of 0.5 or more;
`kelvor cv --pairs` holds each station of a pair out in turn and estimates it
by the transfer from the other (each rule) and by the regional estimate.
Printed as Markdown: RMSE of log10 QT against the truth by the held station's
area ratio to its gage, pooled over T and seeds, for the regional estimate,
the area-ratio rule and the weighted rule; then per seed the pooled
difference from the regional estimate with its paired standard error, and
the pairs' least-squares weight.

  scripts/transfer_truth.py --kelvor build/kelvor --gen build/gen_morva_data [--seeds 5] [--independent]
"""
import argparse
import csv
import math
import os
import subprocess
import sys
import tempfile

BINS = [(0.5, 0.75), (0.75, 1.0), (1.0, 1.25), (1.25, 1.5)]


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def run_pairs(kelvor, d):
    """The pairs validation with the default (weighted) rule: its rows and summary."""
    rows, summary = os.path.join(d, "rows.csv"), os.path.join(d, "summary.csv")
    cmd = [kelvor, "cv", "--data", d, "--pairs", os.path.join(d, "pairs.csv"), "--truth",
           os.path.join(d, "truth.csv"), "--residuals", rows, "-o", summary, "--resamples", "500"]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit("transfer_truth: %s failed:\n%s" % (" ".join(cmd), p.stderr))
    return read_rows(rows), {r["T"]: r for r in read_rows(summary)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kelvor", required=True)
    ap.add_argument("--gen", required=True)
    ap.add_argument("--seeds", type=int, default=5)
    ap.add_argument("--independent", action="store_true", help="basins drawn independently (the bundled model)")
    a = ap.parse_args()
    sq = {}
    per_seed = []
    with tempfile.TemporaryDirectory() as work:
        for seed in range(1, a.seeds + 1):
            d = os.path.join(work, "s%d" % seed)
            os.mkdir(d)
            cmd = [a.gen, d, "--flood-seed", str(seed), "--truth", os.path.join(d, "truth.csv"),
                   "--pairs", os.path.join(d, "pairs.csv")] + ([] if a.independent else ["--nested"])
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            # The rows hold the gage's log R: both rules follow from one run.
            rows, summary = run_pairs(a.kelvor, d)
            num = den = 0.0
            seed_sq = {"regional": 0.0, "area-ratio": 0.0, "weighted": 0.0}
            seed_n = 0
            for r in rows:
                if r["applied"] != "1" or r["error"]:
                    continue
                ratio, lr = float(r["area_ratio"]), float(r["gage_log_ratio"])
                fade = max(0.0, 1.0 - 2.0 * abs(ratio - 1.0))
                true, reg = float(r["true_log"]), float(r["regional_log"])
                R = 10 ** lr
                old = reg + math.log10(R - 2.0 * abs(ratio - 1.0) * (R - 1.0))
                new = float(r["transferred_log"])
                x = fade * lr
                seed_n += 1
                for name, v in (("regional", reg), ("area-ratio", old), ("weighted", new)):
                    seed_sq[name] += (v - true) ** 2
                num += x * (float(r["at_site_log"]) - reg)
                den += x * x
                for k, (lo, hi) in enumerate(BINS):
                    if lo <= ratio < hi or (k == len(BINS) - 1 and ratio <= hi * (1 + 1e-6)):
                        for name, v in (("regional", reg), ("area-ratio", old), ("weighted", new)):
                            s = sq.setdefault((k, name), [0.0, 0])
                            s[0] += (v - true) ** 2
                            s[1] += 1
                        break
            p = summary["all"]
            per_seed.append((seed, float(p["rmse_regional_truth_log"]), float(p["rmse_transfer_truth_log"]),
                             float(p["se_difference_truth"]), num / den if den else float("nan"),
                             math.sqrt(seed_sq["area-ratio"] / seed_n)))

    kind = "independent basins" if a.independent else "nested basins"
    print("RMSE of log10 QT against the truth by area ratio (held station to gage), %d seeds, %s, pooled over T:"
          % (a.seeds, kind))
    print()
    print("| area ratio | station-intervals | regional | area-ratio rule | weighted rule (c = 0.5) |")
    print("|---|---:|---:|---:|---:|")
    for k, (lo, hi) in enumerate(BINS):
        if (k, "regional") not in sq:
            continue
        n = sq[(k, "regional")][1]
        cells = ["%.4f" % math.sqrt(sq[(k, m)][0] / sq[(k, m)][1]) for m in ("regional", "area-ratio", "weighted")]
        print("| %.2f–%.2f | %d | %s |" % (lo, hi, n, " | ".join(cells)))
    print()
    print("Per seed, pooled over ratios and T: RMSE against the truth; the weighted rule's difference from the "
          "regional estimate (paired SE); the pairs' least-squares weight from the at-site values:")
    print()
    print("| seed | regional | area-ratio rule | weighted rule | weighted minus regional (SE) | pairs' weight |")
    print("|---:|---:|---:|---:|---:|---:|")
    for seed, reg, tr, se, c, old in per_seed:
        print("| %d | %.4f | %.4f | %.4f | %+.4f (%.4f) | %.3f |" % (seed, reg, old, tr, tr - reg, se, c))
    return 0


if __name__ == "__main__":
    sys.exit(main())
