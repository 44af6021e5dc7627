#!/usr/bin/python3
"""Cost and memory of `kelvor batch` over a GeoPackage against the CSV batch.

Makes N sites (the example sites repeated, positions jittered within the
stations' extent) as a CSV of decimal degrees and as a GeoPackage in a
projected system (NAD83 / UTM 14N, written with GDAL's Python bindings), then
runs both batches in this one sitting, alternating, and prints each run's CPU
time (user + system of the child), wall time and peak resident memory, and the
ratios of the medians. docs/gis.md states the figures of a run.

  /usr/bin/python3 scripts/gis_timing.py --kelvor build/kelvor [--sites 1000000] [--threads 8]
      [--repeat 3] [--cpus 4-11] [--inputs DIR] [--old-kelvor OLD/kelvor] [--gaged]

(build the cpu_time target first: the runs go through build/cpu_time.)

--inputs keeps the generated sites in DIR (and reuses them when they are
there for the same --sites); --old-kelvor adds the GeoPackage batch of
another build to each round, for a ratio of old and new code in one sitting;
--cpus pins every run to those cores (taskset); --gaged gives every tenth
site a gage column (the wide output then carries the gage fields).
"""
import argparse
import csv
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from osgeo import ogr, osr

ogr.UseExceptions()


def run(cmd, cwd, cpus, cpu_time):
    """CPU seconds, wall seconds and peak RSS (MiB) of one command, from
    tools/cpu_time: a child of this interpreter would report the
    interpreter's own high-water mark (GDAL's bindings are loaded here)."""
    if cpus:
        cmd = ["taskset", "-c", cpus, *cmd]
    start = time.monotonic()
    p = subprocess.run([cpu_time, "--rss", "/dev/null", *cmd], cwd=cwd, capture_output=True, text=True)
    wall = time.monotonic() - start
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed (exit {p.returncode}); run it by hand to see why")
    us, kib = p.stdout.split()
    return int(us) / 1e6, wall, int(kib) / 1024.0


def make_sites(d, n, gaged):
    """sites.csv and sites.gpkg of n sites in folder d."""
    examples = Path(__file__).resolve().parent.parent / "examples/sites_decimal.csv"
    with open(examples, newline="") as f:
        rows = list(csv.DictReader(f))
    rng = random.Random(31)
    wgs = osr.SpatialReference()
    wgs.ImportFromEPSG(4269)
    wgs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    utm = osr.SpatialReference()
    utm.ImportFromEPSG(26914)
    to_utm = osr.CoordinateTransformation(wgs, utm)

    ds = ogr.GetDriverByName("GPKG").CreateDataSource(str(d / "sites.gpkg"))
    lyr = ds.CreateLayer("sites", utm, ogr.wkbPoint)
    cols = ["id", "area", "shape", "slope", "units", "stations", "criterion"] + (["gage"] if gaged else [])
    for c in cols:
        lyr.CreateField(ogr.FieldDefn(c, ogr.OFTString))
    # Stations of the bundled data to stand at, for the gaged sites.
    gages = ["6135400", "6105900", "6111800"]
    made = time.monotonic()
    with open(d / "sites.csv", "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "lat", "lon", *cols[1:]])
        ds.StartTransaction()
        for k in range(n):
            s = dict(rows[k % len(rows)])
            s["gage"] = gages[(k // 10) % len(gages)] if gaged and k % 10 == 0 else ""
            lat = round(float(s["lat"]) + rng.uniform(-0.5, 0.5), 4)
            lon = round(float(s["lon"]) + rng.uniform(-0.5, 0.5), 4)
            sid = f"{s['id']} {k}"
            w.writerow([sid, lat, lon, *[s[c] for c in cols[1:]]])
            feat = ogr.Feature(lyr.GetLayerDefn())
            for c in cols:
                feat.SetField(c, sid if c == "id" else s[c])
            x, y, _ = to_utm.TransformPoint(lon, lat)
            feat.SetGeometry(ogr.CreateGeometryFromWkt(f"POINT ({x!r} {y!r})"))
            lyr.CreateFeature(feat)
            if k % 50000 == 49999:
                ds.CommitTransaction()
                ds.StartTransaction()
        ds.CommitTransaction()
    ds = None
    (d / "count.txt").write_text(f"{n} {int(gaged)}\n")
    print(f"{n} sites made in {time.monotonic() - made:.0f} s", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelvor", required=True)
    ap.add_argument("--cpu-time", default=None, help="tools/cpu_time (default: beside --kelvor)")
    ap.add_argument("--old-kelvor", default=None, help="another build's kelvor, timed on the GeoPackage beside")
    ap.add_argument("--sites", type=int, default=1_000_000)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--cpus", default=None, help="taskset core list for every run (e.g. 4-11)")
    ap.add_argument("--gaged", action="store_true")
    ap.add_argument("--inputs", default=None, help="folder that keeps the generated sites between runs")
    ap.add_argument("--dir", default=None, help="scratch folder (default: a temporary one)")
    a = ap.parse_args()
    kelvor = os.path.abspath(a.kelvor)
    old = os.path.abspath(a.old_kelvor) if a.old_kelvor else None
    cpu_time = os.path.abspath(a.cpu_time or os.path.join(os.path.dirname(kelvor), "cpu_time"))

    scratch = tempfile.TemporaryDirectory(dir=a.dir)
    d = Path(scratch.name)
    inputs = Path(a.inputs).resolve() if a.inputs else d
    inputs.mkdir(parents=True, exist_ok=True)
    count = inputs / "count.txt"
    if not (count.exists() and count.read_text().split() == [str(a.sites), str(int(a.gaged))]):
        make_sites(inputs, a.sites, a.gaged)

    threads = ["--threads", str(a.threads), "--data", str(Path(__file__).resolve().parent.parent / "data")]
    runs = {"csv": [kelvor, "batch", str(inputs / "sites.csv"), "-o", "out.csv", *threads],
            "gpkg": [kelvor, "batch", str(inputs / "sites.gpkg"), "-o", "out.gpkg", *threads]}
    if old:
        runs["old gpkg"] = [old, "batch", str(inputs / "sites.gpkg"), "-o", "old.gpkg", *threads]
    got = {k: [] for k in runs}
    for r in range(a.repeat):
        for name, cmd in runs.items():
            load = os.getloadavg()[0]
            cpu, wall, rss = run(cmd, d, a.cpus, cpu_time)
            got[name].append((cpu, wall, rss))
            print(f"round {r + 1} {name:9s} CPU {cpu:9.2f} s  wall {wall:8.2f} s  peak RSS {rss:7.1f} MiB"
                  f"  ({1e6 * cpu / a.sites:.1f} us/site; load {load:.1f})", flush=True)

    def med(name, k):
        return statistics.median(v[k] for v in got[name])

    print(f"medians of {a.repeat} rounds, {a.sites} sites, {a.threads} threads"
          f"{', cores ' + a.cpus if a.cpus else ''}; load average now {os.getloadavg()[0]:.1f}")
    for name in runs:
        print(f"  {name:9s} CPU {med(name, 0):9.2f} s ({1e6 * med(name, 0) / a.sites:.1f} us/site)"
              f"  wall {med(name, 1):8.2f} s  peak RSS {med(name, 2):7.1f} MiB")
    print(f"GeoPackage / CSV: CPU {med('gpkg', 0) / med('csv', 0):.3f} (goal <= 1.15), "
          f"wall {med('gpkg', 1) / med('csv', 1):.2f}, memory {med('gpkg', 2) / med('csv', 2):.2f}")
    if old:
        print(f"new / old GeoPackage: CPU {med('gpkg', 0) / med('old gpkg', 0):.3f}, "
              f"memory {med('gpkg', 2) / med('old gpkg', 2):.2f}; old GeoPackage / CSV: CPU "
              f"{med('old gpkg', 0) / med('csv', 0):.3f}")
    out = ogr.Open(str(d / "out.gpkg"))
    n = out.GetLayerByName("sites").GetFeatureCount()
    print(f"out.gpkg: {n} site features, {out.GetLayerByName('estimates').GetFeatureCount()} long rows, "
          f"{(d / 'out.gpkg').stat().st_size / 2**20:.0f} MiB")


if __name__ == "__main__":
    main()
