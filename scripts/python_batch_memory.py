#!/usr/bin/env python3
"""Peak memory of kelvor.batch in Python on a large table of sites.

Each measurement runs in a fresh interpreter: it builds the sites (drawn
around the bundled stations, so that nearly every site is estimated), notes
its resident size, runs the batch as one frame or chunk by chunk (keeping
only the row count), and reports the peak resident size (ru_maxrss) and the
time. Figures go into docs/python.md.

    python3 scripts/python_batch_memory.py --package build/python --sites 1000000
    python3 scripts/python_batch_memory.py --package OLD/python --modes frame   # an older build
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time, warnings
import numpy as np, pandas as pd
import kelvor

n, mode, chunksize, threads = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
db = kelvor.load_database()
st = db.stations
rng = np.random.default_rng(20030664)
pick = rng.integers(0, len(st), n)
sites = pd.DataFrame({
    "id": [f"S{k:07d}" for k in range(n)],
    "lat": st["lat"].to_numpy()[pick] + rng.uniform(-0.05, 0.05, n),
    "lon": st["lon"].to_numpy()[pick] + rng.uniform(-0.05, 0.05, n),
    "area": st["area_sqmi"].to_numpy()[pick] * rng.uniform(0.8, 1.25, n),
})
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.time()
cpu = time.process_time()
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    if mode == "frame":
        out = kelvor.batch(db, sites, threads=threads or None)
        rows, failed = len(out), int((out["error"] != "").sum())
        frame_bytes = int(out.memory_usage(deep=False).sum())
    else:
        rows = failed = frame_bytes = 0
        for part in kelvor.batch(db, sites, threads=threads or None, chunksize=chunksize):
            rows += len(part)
            failed += int((part["error"] != "").sum())
            frame_bytes = max(frame_bytes, int(part.memory_usage(deep=False).sum()))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps(dict(sites=n, mode=mode, rows=rows, failed=failed, input_peak_mb=before / 1024,
                      peak_mb=peak / 1024, frame_mb=frame_bytes / 2**20, seconds=time.time() - start,
                      cpu_seconds=time.process_time() - cpu)))
"""


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--package", required=True, help="folder holding the kelvor package (PYTHONPATH)")
    ap.add_argument("--sites", type=int, default=1_000_000)
    ap.add_argument("--chunksize", type=int, default=100_000)
    ap.add_argument("--threads", type=int, default=8, help="engine threads (0: every core)")
    ap.add_argument("--modes", default="frame,chunks")
    ap.add_argument("--python", default="/usr/bin/python3")
    a = ap.parse_args()
    env = dict(os.environ, PYTHONPATH=os.path.abspath(a.package))
    for mode in a.modes.split(","):
        done = subprocess.run([a.python, "-c", CHILD, str(a.sites), mode, str(a.chunksize), str(a.threads)],
                              env=env, capture_output=True, text=True, timeout=3600)
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            return 1
        r = json.loads(done.stdout.strip().splitlines()[-1])
        print(f"{r['mode']:>6}: {r['sites']} sites, {r['rows']} rows ({r['failed']} failed); peak {r['peak_mb']:.0f} MB "
              f"(sites table built: {r['input_peak_mb']:.0f} MB; largest frame {r['frame_mb']:.0f} MB); "
              f"{r['seconds']:.0f} s, {r['cpu_seconds']:.0f} s CPU")
    return 0


if __name__ == "__main__":
    sys.exit(main())
