#!/usr/bin/env python3
"""Estimates at the gages of the bundled data against the generator's truth.

For each of the stations of data/, `kelvor batch` estimates the station as a
gage (a `gage` column) twice, with the covariance-aware and with the
independent weighting. The generator, run again with --truth, gives each
station's true log10 QT (it must rebuild data/ byte for byte, or the truth
would belong to other data). Printed, per T, as a Markdown table:

  * RMSE (log10) against the truth of the at-site values, the regional
    estimates on the database without the station, and both weightings;
  * the paired difference of the two weightings' squared errors with its
    standard error over stations (bootstrap, seeded);
  * the share of stations whose true QT lies inside the weighted estimate's
    90, 67 and 50 % limits, for both weightings.

  scripts/gage_truth.py --kelvor build/kelvor --gen build/gen_morva_data [--data data]
                        [--check] [-- extra kelvor batch options]

With --check the exit status is 1 unless each weighting's RMSE is below both
of its parts at every T (the promise of weighting).
"""
import argparse
import csv
import filecmp
import math
import os
import random
import subprocess
import sys
import tempfile

T_LIST = [2, 5, 10, 25, 50, 100]
LEVELS = [90, 67, 50]
RESAMPLES = 2000
SEED = 22


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode not in (0, 1):
        sys.exit("gage_truth: %s failed (%d):\n%s" % (" ".join(cmd), p.returncode, p.stderr))
    return p


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def batch(kelvor, data, sites, out, weighting, extra):
    run([kelvor, "batch", sites, "--data", data, "--weighting", weighting, "-o", out] + extra)
    est = {}
    failed = {}
    for r in read_rows(out):
        if r["error"]:
            failed[r["id"]] = r["error"]
            continue
        est[(r["gage"], int(r["T"]))] = r
    return est, failed


def rmse(errors):
    return math.sqrt(sum(e * e for e in errors) / len(errors))


def paired_se(a, b, rng):
    """Bootstrap standard error of RMSE(a) - RMSE(b) over stations (paired)."""
    n = len(a)
    diffs = []
    for _ in range(RESAMPLES):
        idx = [rng.randrange(n) for _ in range(n)]
        diffs.append(rmse([a[i] for i in idx]) - rmse([b[i] for i in idx]))
    m = sum(diffs) / RESAMPLES
    return math.sqrt(sum((d - m) ** 2 for d in diffs) / (RESAMPLES - 1))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kelvor", required=True)
    ap.add_argument("--gen", required=True, help="the gen_morva_data program")
    ap.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
    ap.add_argument("--check", action="store_true")
    ap.add_argument("extra", nargs="*", help="further options for kelvor batch (after --)")
    a = ap.parse_args()

    with tempfile.TemporaryDirectory() as work:
        regen = os.path.join(work, "regen")
        os.mkdir(regen)
        truth_file = os.path.join(work, "truth.csv")
        subprocess.run([a.gen, regen, "--truth", truth_file], check=True, stdout=subprocess.DEVNULL)
        for name in ("mv664.dat", "rec664.txt"):
            if not filecmp.cmp(os.path.join(regen, name), os.path.join(a.data, name), shallow=False):
                sys.exit("gage_truth: the generator does not rebuild %s of %s: its truth is not theirs" % (name, a.data))
        truth = {r["station"]: r for r in read_rows(truth_file)}

        sites = os.path.join(work, "sites.csv")
        with open(sites, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["id", "gage"])
            for s in truth:
                w.writerow([s, s])
        cov, cov_failed = batch(a.kelvor, a.data, sites, os.path.join(work, "cov.csv"), "covariance", a.extra)
        ind, ind_failed = batch(a.kelvor, a.data, sites, os.path.join(work, "ind.csv"), "independent", a.extra)

    stations = [s for s in truth if all((s, t) in cov and (s, t) in ind for t in T_LIST)]
    rng = random.Random(SEED)
    rows = []
    ok = True
    fellback = 0
    for t in T_LIST:
        k = T_LIST.index(t)
        e = {"at_site": [], "regional": [], "independent": [], "covariance": []}
        inside = {("covariance", l): 0 for l in LEVELS}
        inside.update({("independent", l): 0 for l in LEVELS})
        for s in stations:
            true = float(truth[s]["true_log_q%d" % t])
            c, i = cov[(s, t)], ind[(s, t)]
            e["at_site"].append(math.log10(float(c["at_site"])) - true)
            e["regional"].append(math.log10(float(c["regional"])) - true)
            e["covariance"].append(math.log10(float(c["weighted"])) - true)
            e["independent"].append(math.log10(float(i["weighted"])) - true)
            if "independent weights are used" in c["warning"]:
                fellback += 1
            for name, r in (("covariance", c), ("independent", i)):
                for l in LEVELS:
                    lo, hi = float(r["weighted_lower%d" % l]), float(r["weighted_upper%d" % l])
                    inside[(name, l)] += lo <= 10 ** true <= hi
        r = {name: rmse(v) for name, v in e.items()}
        r["diff_se"] = paired_se(e["covariance"], e["independent"], rng)
        for key, n_in in inside.items():
            r[key] = n_in / len(stations)
        rows.append((t, r))
        for w in ("covariance", "independent"):
            if not (r[w] < r["at_site"] and r[w] < r["regional"]):
                ok = False

    n = len(stations)
    print("Stations: %d of %d estimated by both weightings (failures: covariance %d, independent %d)."
          % (n, len(truth), len(cov_failed), len(ind_failed)))
    if fellback:
        print("Covariance-aware weights fell back to the independent ones in %d station-intervals." % fellback)
    print()
    print("| T | at-site | regional (without the station) | independent weighting | covariance-aware weighting "
          "| covariance-aware minus independent (SE) |")
    print("|---:|---:|---:|---:|---:|---:|")
    for t, r in rows:
        print("| %d | %.4f | %.4f | %.4f | %.4f | %+.4f (%.4f) |" % (
            t, r["at_site"], r["regional"], r["independent"], r["covariance"],
            r["covariance"] - r["independent"], r["diff_se"]))
    print()
    print("Share of stations whose true QT lies inside the weighted estimate's limits "
          "(covariance-aware / independent):")
    print()
    print("| T | " + " | ".join("%d %%" % l for l in LEVELS) + " |")
    print("|---:|" + "---:|" * len(LEVELS))
    for t, r in rows:
        print("| %d | " % t + " | ".join("%.3f / %.3f" % (r[("covariance", l)], r[("independent", l)])
                                        for l in LEVELS) + " |")
    print()
    print("RMSE in log10 units; SE by a paired bootstrap over stations (%d resamples, seed %d)." % (RESAMPLES, SEED))
    if a.check and not ok:
        print("gage_truth: a weighting does not beat both of its parts at every T", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
