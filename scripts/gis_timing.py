#!/usr/bin/python3
"""Cost and memory of `kelvor batch` over a GeoPackage against the CSV batch.

Makes N sites (the example sites repeated, positions jittered within the
stations' extent) as a CSV of decimal degrees and as a GeoPackage in a
projected system (NAD83 / UTM 14N, written with GDAL's Python bindings), then
runs both batches one after the other in this one sitting and prints each
run's CPU time (user + system of the child), wall time and peak resident
memory, and the ratios. docs/gis.md states the figures of a run.

  /usr/bin/python3 scripts/gis_timing.py --kelvor build/kelvor [--sites 1000000] [--threads 8]
"""
import argparse
import csv
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from osgeo import ogr, osr

ogr.UseExceptions()


def run(cmd, cwd):
    """CPU seconds, wall seconds and peak RSS (MiB) of one child."""
    start = time.monotonic()
    # Each run in its own child whose peak RSS is read from wait4.
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    err = p.stderr.read().decode()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed: {err}")
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelvor", required=True)
    ap.add_argument("--sites", type=int, default=1_000_000)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--dir", default=None, help="scratch folder (default: a temporary one)")
    a = ap.parse_args()
    kelvor = os.path.abspath(a.kelvor)
    examples = Path(__file__).resolve().parent.parent / "examples/sites_decimal.csv"
    with open(examples, newline="") as f:
        rows = list(csv.DictReader(f))

    scratch = tempfile.TemporaryDirectory(dir=a.dir)
    d = Path(scratch.name)
    rng = random.Random(31)
    wgs = osr.SpatialReference()
    wgs.ImportFromEPSG(4269)
    wgs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    utm = osr.SpatialReference()
    utm.ImportFromEPSG(26914)
    to_utm = osr.CoordinateTransformation(wgs, utm)

    ds = ogr.GetDriverByName("GPKG").CreateDataSource(str(d / "sites.gpkg"))
    lyr = ds.CreateLayer("sites", utm, ogr.wkbPoint)
    cols = ["id", "area", "shape", "slope", "units", "stations", "criterion"]
    for c in cols:
        lyr.CreateField(ogr.FieldDefn(c, ogr.OFTString))
    made = time.monotonic()
    with open(d / "sites.csv", "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "lat", "lon", *cols[1:]])
        ds.StartTransaction()
        for k in range(a.sites):
            s = rows[k % len(rows)]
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
    print(f"{a.sites} sites made in {time.monotonic() - made:.0f} s", flush=True)

    env_threads = ["--threads", str(a.threads)]
    csv_cpu, csv_wall, csv_rss = run([kelvor, "batch", "sites.csv", "-o", "out.csv", *env_threads], d)
    print(f"CSV batch:        CPU {csv_cpu:9.1f} s  wall {csv_wall:8.1f} s  peak RSS {csv_rss:7.1f} MiB", flush=True)
    gpkg_cpu, gpkg_wall, gpkg_rss = run([kelvor, "batch", "sites.gpkg", "-o", "out.gpkg", *env_threads], d)
    print(f"GeoPackage batch: CPU {gpkg_cpu:9.1f} s  wall {gpkg_wall:8.1f} s  peak RSS {gpkg_rss:7.1f} MiB")
    print(f"per site: CSV {1e6 * csv_cpu / a.sites:.0f} us, GeoPackage {1e6 * gpkg_cpu / a.sites:.0f} us of CPU; "
          f"ratio {gpkg_cpu / csv_cpu:.3f} (goal <= 1.15); memory ratio {gpkg_rss / csv_rss:.2f}")
    out = ogr.Open(str(d / "out.gpkg"))
    n = out.GetLayerByName("sites").GetFeatureCount()
    print(f"out.gpkg: {n} site features, {out.GetLayerByName('estimates').GetFeatureCount()} long rows, "
          f"{(d / 'out.gpkg').stat().st_size / 2**20:.0f} MiB")


if __name__ == "__main__":
    main()
