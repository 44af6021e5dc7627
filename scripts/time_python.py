#!/usr/bin/python3
"""Times the Python package against the command line, in one run:

  - kelvor.batch over 10,000 sites against `kelvor batch` on the same sites
    as CSV, both on one engine thread (goal: the package's cost per site at
    most 1.1 x the command line's; a DataFrame in and out adds little);
  - the same estimate() calls from two Python threads at once against one
    thread (goal: at most 0.6 x the time: the engine runs without the
    interpreter lock).

    /usr/bin/python3 scripts/time_python.py [--build DIR] [--sites N] [--strict]

Without --build it makes a Release build in build-release (the Python
package on). A figure that misses its goal prints "below goal"; the exit
status is 0 all the same unless --strict is given.
"""
from __future__ import annotations

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def build(folder: Path) -> None:
    jobs = str(min(os.cpu_count() or 2, 4))
    for cmd in (["cmake", "-S", str(ROOT), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release", "-DKELVOR_TESTS=OFF",
                 "-DKELVOR_PYTHON=ON"],
                ["cmake", "--build", str(folder), "-j", jobs, "--target", "kelvor", "kelvor_python"]):
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stdout + done.stderr)
            raise SystemExit(f"the build failed: {' '.join(cmd)}")


def sites_table(stations, n: int, seed: int = 23):
    """n sites near the stations: their positions moved by about 5 km, their
    areas by a factor of about 1.35, their shapes and slopes kept."""
    import numpy as np
    import pandas as pd
    rng = np.random.default_rng(seed)
    pick = rng.integers(0, len(stations), n)
    return pd.DataFrame({
        "id": [f"S{k:05d}" for k in range(n)],
        "lat": (stations["lat"].to_numpy()[pick] + rng.normal(0, 0.05, n)).round(5),
        "lon": (stations["lon"].to_numpy()[pick] + rng.normal(0, 0.05, n)).round(5),
        "area": (stations["area_sqmi"].to_numpy()[pick] * np.exp(rng.normal(0, 0.3, n))).round(3),
        "shape": stations["shape"].to_numpy()[pick].round(4),
        "slope": stations["slope_ftmi"].to_numpy()[pick].round(3),
    })


def children_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def best_of(k: int, run):
    """The fastest of k runs: (wall seconds, CPU seconds)."""
    best = None
    for _ in range(k):
        t = run()
        best = t if best is None or t[0] < best[0] else best
    return best


def main() -> int:
    ap = argparse.ArgumentParser(description="Times the Python package against the command line.")
    ap.add_argument("--build", type=Path, help="a build folder with the Python package (default: make build-release)")
    ap.add_argument("--sites", type=int, default=10000, help="sites of the batch (default 10000)")
    ap.add_argument("--calls", type=int, default=2000, help="estimate() calls of the thread test (default 2000)")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each measurement; the fastest counts")
    ap.add_argument("--strict", action="store_true", help="exit 1 when a figure misses its goal")
    a = ap.parse_args()

    folder = a.build or ROOT / "build-release"
    if a.build is None:
        build(folder)
    sys.path.insert(0, str(folder / "python"))
    import kelvor

    # The sites' warnings are not what is measured (and a filter set inside
    # threads would not be thread-safe).
    warnings.simplefilter("ignore", kelvor.KelvorWarning)
    db = kelvor.load_database()
    sites = sites_table(db.stations, a.sites)
    below = []

    with tempfile.TemporaryDirectory() as work:
        path = Path(work) / "sites.csv"
        sites.to_csv(path, index=False)
        out = Path(work) / "out.csv"

        def cli():
            c0, w0 = children_cpu(), time.perf_counter()
            subprocess.run([str(folder / "kelvor"), "batch", str(path), "--data", str(ROOT / "data"), "--threads", "1",
                            "-o", str(out)], check=True)
            return time.perf_counter() - w0, children_cpu() - c0

        def package():
            c0, w0 = time.process_time(), time.perf_counter()
            frame = kelvor.batch(db, sites, threads=1)
            assert len(frame) == 6 * len(sites)
            return time.perf_counter() - w0, time.process_time() - c0

        cli_wall, cli_cpu = best_of(a.repeat, cli)
        py_wall, py_cpu = best_of(a.repeat, package)
    n = len(sites)
    ratio = py_cpu / cli_cpu
    print(f"kelvor batch, {n} sites, 1 thread:   {cli_wall:7.2f} s wall, {cli_cpu:7.2f} s CPU "
          f"({1e6 * cli_cpu / n:.0f} us CPU per site)")
    print(f"kelvor.batch, {n} sites, 1 thread:   {py_wall:7.2f} s wall, {py_cpu:7.2f} s CPU "
          f"({1e6 * py_cpu / n:.0f} us CPU per site, {ratio:.3f} x the command line; goal <= 1.1)"
          + ("  below goal" if ratio > 1.1 else ""))
    if ratio > 1.1:
        below.append("batch")

    # The thread test: the same calls, in one thread and then split over two.
    calls = [dict(id=r.id, lat=r.lat, lon=r.lon, area=r.area, shape=r.shape, slope=r.slope)
             for r in sites.head(a.calls).itertuples()]

    def estimate_all(part):
        for c in part:
            try:
                kelvor.estimate(db, **c)
            except kelvor.KelvorError:
                pass

    def one_thread():
        w0 = time.perf_counter()
        estimate_all(calls)
        return time.perf_counter() - w0, 0.0

    def two_threads():
        w0 = time.perf_counter()
        ts = [threading.Thread(target=estimate_all, args=(calls[k::2],)) for k in range(2)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        return time.perf_counter() - w0, 0.0

    t1, _ = best_of(a.repeat, one_thread)
    t2, _ = best_of(a.repeat, two_threads)
    share = t2 / t1
    print(f"{len(calls)} estimate() calls, 1 Python thread:  {t1:6.2f} s")
    print(f"{len(calls)} estimate() calls, 2 Python threads: {t2:6.2f} s ({share:.2f} x one thread; goal <= 0.6)"
          + ("  below goal" if share > 0.6 else ""))
    if share > 0.6:
        below.append("threads")
    return 1 if a.strict and below else 0


if __name__ == "__main__":
    sys.exit(main())
