#!/usr/bin/env python3
"""Limits and errors at gages over replicate data sets with a known truth.

Each replicate is the bundled data's stations with other flood years
(`gen_morva_data DIR --flood-seed N --truth FILE`). Every station is estimated
as a gage by `kelvor batch` with both weightings; against each station's true
log10 QT the script reports, as Markdown, averaged over the replicates (with
the standard deviation between replicates):

  * the share of true values inside the at-site, regional and weighted
    (default weighting) 90/67/50 % limits, per T;
  * the at-site and weighted 90 % shares by class of the station's fitted
    skew (below -0.3, -0.3 to 0, 0 and above);
  * the RMSE of the at-site values, the regional estimates without the
    station, and both weightings.

A single data set's share varies between data sets by more than the binomial
noise of its stations (all stations share the same flood years), so the
spread between replicates is the noise of these figures.

  scripts/replicate_coverage.py --kelvor build/kelvor --gen build/gen_morva_data
        [--replicates 20] [--first-seed 1] [--nested] [--check] [-- batch options]

With --check the exit status is 1 unless, averaged over the replicates, the
weighted limits' share at every level and T lies within 2 points plus two
standard errors of the replicate mean of nominal, and the at-site 90 % limits
of the stations of fitted skew below -0.3 hold at least 85 % less two
standard errors at every T.
"""
import argparse
import csv
import math
import os
import statistics
import subprocess
import sys
import tempfile

T_LIST = [2, 5, 10, 25, 50, 100]
LEVELS = [90, 67, 50]
CLASSES = [("below -0.3", lambda g: g < -0.3), ("-0.3 to 0", lambda g: -0.3 <= g < 0.0),
           ("0 and above", lambda g: g >= 0.0)]


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode not in (0, 1):
        sys.exit("replicate_coverage: %s failed (%d):\n%s" % (" ".join(cmd), p.returncode, p.stderr))
    return p


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def batch(kelvor, data, sites, out, weighting, extra):
    run([kelvor, "batch", sites, "--data", data, "--weighting", weighting, "-o", out] + extra)
    return {(r["gage"], int(r["T"])): r for r in read_rows(out) if not r["error"]}


def one_replicate(a, seed, work):
    d = os.path.join(work, "rep%d" % seed)
    os.mkdir(d)
    truth_file = os.path.join(d, "truth.csv")
    cmd = [a.gen, d, "--flood-seed", str(seed), "--truth", truth_file] + (["--nested"] if a.nested else [])
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    truth = {r["station"]: r for r in read_rows(truth_file)}
    sites = os.path.join(d, "sites.csv")
    with open(sites, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["id", "gage"])
        for s in truth:
            w.writerow([s, s])
    ind = batch(a.kelvor, d, sites, os.path.join(d, "ind.csv"), "independent", a.extra)
    cov = batch(a.kelvor, d, sites, os.path.join(d, "cov.csv"), "covariance", a.extra)
    default = ind if a.default_weighting == "independent" else cov
    stations = [s for s in truth if all((s, t) in ind and (s, t) in cov for t in T_LIST)]
    fig = {}
    for t in T_LIST:
        e = {"at_site": [], "regional": [], "independent": [], "covariance": []}
        hits = {}
        for s in stations:
            true = float(truth[s]["true_log_q%d" % t])
            r, c = default[(s, t)], cov[(s, t)]
            ys = math.log10(float(r["at_site"]))
            e["at_site"].append(ys - true)
            e["regional"].append(math.log10(float(r["regional"])) - true)
            e["independent"].append(math.log10(float(ind[(s, t)]["weighted"])) - true)
            e["covariance"].append(math.log10(float(c["weighted"])) - true)
            g = float(truth[s]["fit_skew"])
            for l in LEVELS:
                q = 10 ** true
                got = {
                    "at_site": float(r["at_site_lower%d" % l]) <= q <= float(r["at_site_upper%d" % l]),
                    # The regional limits as printed (Student t, without the station).
                    "regional": float(r["lower%d" % l]) <= q <= float(r["upper%d" % l]),
                    "weighted": float(r["weighted_lower%d" % l]) <= q <= float(r["weighted_upper%d" % l]),
                }
                for k, v in got.items():
                    hits.setdefault((k, l, "all"), []).append(v)
                    for name, test in CLASSES:
                        if test(g):
                            hits.setdefault((k, l, name), []).append(v)
        for k, v in e.items():
            fig[("rmse", k, t)] = math.sqrt(sum(x * x for x in v) / len(v))
        for key, v in hits.items():
            fig[("cover",) + key + (t,)] = 100.0 * sum(v) / len(v)
            fig[("count",) + key + (t,)] = len(v)
    return fig, len(stations), len(truth)


def mean_sd(values):
    m = statistics.fmean(values)
    return m, (statistics.stdev(values) if len(values) > 1 else float("nan"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kelvor", required=True)
    ap.add_argument("--gen", required=True, help="the gen_morva_data program")
    ap.add_argument("--replicates", type=int, default=20)
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--nested", action="store_true", help="replicates with nested basins")
    ap.add_argument("--default-weighting", default="independent", choices=["independent", "covariance"],
                    help="the weighting whose limits are reported (the program's default)")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("extra", nargs="*", help="further options for kelvor batch (after --)")
    a = ap.parse_args()
    if a.replicates < 2:
        sys.exit("replicate_coverage: at least 2 replicates, for their spread")

    figs = []
    with tempfile.TemporaryDirectory() as work:
        for seed in range(a.first_seed, a.first_seed + a.replicates):
            fig, n, total = one_replicate(a, seed, work)
            if n < total:
                print("replicate %d: %d of %d stations estimated" % (seed, n, total), file=sys.stderr)
            figs.append(fig)

    R = len(figs)
    def stat(key):
        return mean_sd([f[key] for f in figs if key in f])

    print("%d replicates (flood seeds %d..%d)%s; mean over replicates (standard deviation between them)."
          % (R, a.first_seed, a.first_seed + R - 1, ", nested basins" if a.nested else ""))
    print()
    print("Share of true values inside the limits, percent:")
    print()
    heads = ["%s %d %%" % (k, l) for k in ("at-site", "regional", "weighted") for l in LEVELS]
    print("| T | " + " | ".join(heads) + " |")
    print("|---:|" + "---:|" * len(heads))
    for t in T_LIST:
        cells = []
        for k in ("at_site", "regional", "weighted"):
            for l in LEVELS:
                m, s = stat(("cover", k, l, "all", t))
                cells.append("%.1f (%.1f)" % (m, s))
        print("| %d | " % t + " | ".join(cells) + " |")
    print()
    print("90 % limits by the station's fitted skew (at-site / weighted), percent; stations per class:")
    print()
    print("| T | " + " | ".join("%s (%d)" % (name, figs[0][("count", "at_site", 90, name, 2)])
                                 for name, _ in CLASSES) + " |")
    print("|---:|" + "---:|" * len(CLASSES))
    for t in T_LIST:
        cells = []
        for name, _ in CLASSES:
            ma, sa = stat(("cover", "at_site", 90, name, t))
            mw, sw = stat(("cover", "weighted", 90, name, t))
            cells.append("%.1f (%.1f) / %.1f (%.1f)" % (ma, sa, mw, sw))
        print("| %d | " % t + " | ".join(cells) + " |")
    print()
    print("RMSE of log10 QT against the truth:")
    print()
    print("| T | at-site | regional (without the station) | independent weighting | covariance-aware weighting |")
    print("|---:|---:|---:|---:|---:|")
    for t in T_LIST:
        cells = []
        for k in ("at_site", "regional", "independent", "covariance"):
            m, s = stat(("rmse", k, t))
            cells.append("%.4f (%.4f)" % (m, s))
        print("| %d | " % t + " | ".join(cells) + " |")

    if not a.check:
        return 0
    ok = True
    for t in T_LIST:
        for l in LEVELS:
            m, s = stat(("cover", "weighted", l, "all", t))
            tol = 2.0 + 2.0 * s / math.sqrt(R)
            if abs(m - l) > tol:
                print("replicate_coverage: weighted %d %% limits at T = %d hold %.1f %% (tolerance %.1f)"
                      % (l, t, m, tol), file=sys.stderr)
                ok = False
    for t in T_LIST:
        m, s = stat(("cover", "at_site", 90, "below -0.3", t))
        floor = 85.0 - 2.0 * s / math.sqrt(R)
        if m < floor:
            print("replicate_coverage: at-site 90 %% limits of skews below -0.3 at T = %d hold %.1f %% (floor %.1f)"
                  % (t, m, floor), file=sys.stderr)
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
