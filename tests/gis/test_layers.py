"""kelvor batch over site layers, read back with GDAL's Python bindings and fiona.

The layers are made here with osgeo.ogr (not with kelvor), from the example
sites; the reference is the CSV batch of the same sites typed as decimal
degrees. Run by ctest (gis.layers) with KELVOR_BIN and KELVOR_SOURCE set.
"""
import csv
import json
import os
import signal
import stat
import subprocess
import time
from pathlib import Path

import fiona
import numpy as np
import pytest
from osgeo import ogr, osr

ogr.UseExceptions()
osr.UseExceptions()

KELVOR = os.environ["KELVOR_BIN"]
SOURCE = Path(os.environ["KELVOR_SOURCE"])
DATA = str(SOURCE / "data")
UTM14 = 26914  # NAD83 / UTM zone 14N: a projected system over Morva
LEVELS = ["90", "67", "50"]
TS = [2, 5, 10, 25, 50, 100]


def run(args, cwd, timeout=60):
    env = dict(os.environ, XDG_CACHE_HOME=str(cwd / ".cache"))
    return subprocess.run([KELVOR, *args], cwd=cwd, capture_output=True, text=True, timeout=timeout, env=env)


def srs_of(epsg):
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return s


def f32(text_or_number):
    return np.float32(float(text_or_number))


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return tmp_path_factory.mktemp("gis")


@pytest.fixture(scope="module")
def sites(work):
    """The example sites as decimal degrees (the shortest digits of the 32-bit
    position the CSV batch reads) with their per-site options."""
    r = run(["batch", str(SOURCE / "examples/sites.csv"), "--data", DATA, "--format", "json"], work)
    assert r.returncode == 0, r.stderr
    out = []
    for s in json.loads(r.stdout):
        site, opt = s["site"], s["options"]
        out.append(dict(id=s["id"], lat=site["lat"], lon=site["lon"], area=site["area"], shape=site["shape"],
                        slope=site["slope"], units=s["units"], stations=opt["stations"],
                        criterion=opt["criterion"]))
    return out


COLUMNS = ["id", "lat", "lon", "area", "shape", "slope", "units", "stations", "criterion"]


@pytest.fixture(scope="module")
def expected(work, sites):
    """The CSV batch's long rows of the sites, as text."""
    path = work / "decimal.csv"
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(COLUMNS)
        for s in sites:
            w.writerow(["" if s[c] is None else s[c] for c in COLUMNS])
    r = run(["batch", str(path), "--data", DATA, "-o", "expected.csv"], work)
    assert r.returncode == 0, r.stderr
    with open(work / "expected.csv", newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def write_layer(path, driver, epsg, features, fields=None, geometry_type=ogr.wkbPoint, layer="sites",
                options=()):
    """A layer of `features` (dicts of attributes with a 'geometry' WKT, given
    as lon/lat and transformed to `epsg`, or a 'raw' geometry kept as is)."""
    drv = ogr.GetDriverByName(driver)
    if os.path.exists(path) and driver != "GPKG":
        drv.DeleteDataSource(str(path))
    ds = drv.CreateDataSource(str(path)) if not os.path.exists(path) else ogr.Open(str(path), 1)
    srs = srs_of(epsg) if epsg else None
    lyr = ds.CreateLayer(layer, srs, geometry_type, options=list(options))
    fields = fields or [("id", ogr.OFTString), ("area", ogr.OFTReal), ("shape", ogr.OFTReal),
                        ("slope", ogr.OFTReal), ("units", ogr.OFTString), ("stations", ogr.OFTInteger),
                        ("criterion", ogr.OFTInteger)]
    for name, t in fields:
        lyr.CreateField(ogr.FieldDefn(name, t))
    to_layer = osr.CoordinateTransformation(srs_of(4269), srs) if epsg and epsg != 4269 else None
    for s in features:
        feat = ogr.Feature(lyr.GetLayerDefn())
        for name, _ in fields:
            if s.get(name) is not None:
                feat.SetField(name, s[name])
        if "raw" in s:
            if s["raw"] is not None:
                feat.SetGeometry(ogr.CreateGeometryFromWkt(s["raw"]))
        else:
            g = ogr.Geometry(ogr.wkbPoint)
            g.AddPoint_2D(float(s["lon"]), float(s["lat"]))
            if to_layer:
                g.Transform(to_layer)
            feat.SetGeometry(g)
        lyr.CreateFeature(feat)
    ds = None


_open = []


def layer_of(path, name=None):
    """A layer of a file (the file stays open: a layer outlives no dataset)."""
    ds = ogr.Open(str(path))
    _open.append(ds)
    return ds.GetLayer(0) if name is None else ds.GetLayerByName(name)


def table_rows(path, layer):
    ds = ogr.Open(str(path))
    lyr = ds.GetLayerByName(layer)
    names = [lyr.GetLayerDefn().GetFieldDefn(k).GetName() for k in range(lyr.GetLayerDefn().GetFieldCount())]
    rows = [[f.GetField(n) for n in names] for f in lyr]
    return names, rows


def assert_long_rows_equal(names, rows, expected, any_order=False):
    """The estimates table holds the CSV batch's rows: each real the number
    its 9 digits give (so the same 32-bit value), every other cell the same
    text (in the sites' order, or in any for a file whose own order is its
    spatial index's)."""
    header, want = expected
    assert names == header
    if any_order:
        rows = sorted(rows, key=lambda r: (r[0], int(r[2])))
        want = sorted(want, key=lambda r: (r[0], int(r[2])))
    assert len(rows) == len(want)
    for got, exp in zip(rows, want):
        for name, g, e in zip(header, got, exp):
            if e == "":
                assert g in (None, ""), (name, g)
            elif isinstance(g, float):
                assert g == float(e), (name, g, e)
            else:
                assert str(g) == e, (name, g, e)


def expected_wide(expected):
    """estimate_T per site id from the long rows."""
    header, rows = expected
    ix = {c: k for k, c in enumerate(header)}
    out = {}
    for r in rows:
        out.setdefault(r[ix["id"]], {})[int(r[ix["T"]])] = r
    return out, ix


def test_projected_geopackage_round_trip_equals_the_csv_batch(work, sites, expected):
    write_layer(work / "utm.gpkg", "GPKG", UTM14, sites)
    r = run(["batch", "utm.gpkg", "--data", DATA, "-o", "utm_out.gpkg", "--pool-lines"], work)
    assert r.returncode == 0, r.stderr
    names, rows = table_rows(work / "utm_out.gpkg", "estimates")
    assert_long_rows_equal(names, rows, expected)

    # One feature per site: its geometry and system as given, the wide fields
    # equal to the long rows.
    wide, ix = expected_wide(expected)
    src = layer_of(str(work / "utm.gpkg"))
    out = layer_of(str(work / "utm_out.gpkg"), "sites")
    assert out.GetSpatialRef().IsSame(src.GetSpatialRef())
    assert out.GetFeatureCount() == len(sites)
    for a, b in zip(src, out):
        assert b.GetField("id") == a.GetField("id")
        assert (b.GetGeometryRef().GetX(), b.GetGeometryRef().GetY()) == \
            (a.GetGeometryRef().GetX(), a.GetGeometryRef().GetY())
        for t in TS:
            row = wide[a.GetField("id")][t]
            assert f32(b.GetField(f"estimate_{t}")) == f32(row[ix["estimate"]])
            assert f32(b.GetField(f"upper90_{t}")) == f32(row[ix["upper90"]])
        assert b.GetField("error") is None

    # The pool lines: as many per site as its pool, from the site's point.
    lines = layer_of(str(work / "utm_out.gpkg"), "pool_lines")
    header, want = expected
    pooled = {r[0]: int(r[header.index("n_stations")]) for r in want}
    counts = {}
    first = {}
    for f in lines:
        counts[f.GetField("site_id")] = counts.get(f.GetField("site_id"), 0) + 1
        first.setdefault(f.GetField("site_id"), f.GetGeometryRef().GetPoint_2D(0))
    assert counts == pooled
    for a in layer_of(str(work / "utm.gpkg")):
        assert first[a.GetField("id")] == pytest.approx(a.GetGeometryRef().GetPoint_2D(0), abs=1e-6)


def csv_layer(path, sites, how, epsg):
    """A CSV with the position as WKT or as x/y columns in `epsg`."""
    tr = osr.CoordinateTransformation(srs_of(4269), srs_of(epsg)) if epsg != 4269 else None
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["id", "area", "shape", "slope", "units", "stations", "criterion", "geom" if how == "wkt" else "east",
                    *([] if how == "wkt" else ["north"])])
        for s in sites:
            x, y = float(s["lon"]), float(s["lat"])
            if tr:
                x, y, _ = tr.TransformPoint(x, y)
            cells = ["" if s[c] is None else s[c] for c in ["id", "area", "shape", "slope", "units", "stations",
                                                             "criterion"]]
            w.writerow(cells + ([f"POINT ({x!r} {y!r})"] if how == "wkt" else [repr(x), repr(y)]))


@pytest.mark.parametrize("name,make,args", [
    ("gpkg", lambda p, s: write_layer(p, "GPKG", UTM14, s), []),
    ("geojson", lambda p, s: write_layer(p, "GeoJSON", 4326, s), []),
    ("shp", lambda p, s: write_layer(p, "ESRI Shapefile", UTM14, s), []),
    ("fgb", lambda p, s: write_layer(p, "FlatGeobuf", UTM14, s), []),
    ("csv", lambda p, s: csv_layer(p, s, "wkt", UTM14), ["--wkt-field", "geom", "--assume-crs", "EPSG:26914"]),
    ("csv", lambda p, s: csv_layer(p, s, "xy", 4269), ["--x-field", "east", "--y-field", "north",
                                                       "--assume-crs", "EPSG:4269"]),
])
def test_each_input_format_gives_the_csv_batch(work, sites, expected, name, make, args):
    path = work / f"in_{name}_{len(args)}.{name}"
    make(path, sites)
    r = run(["batch", path.name, "--data", DATA, "-o", f"{path.stem}_out.gpkg", *args], work)
    assert r.returncode == 0, r.stderr
    assert_long_rows_equal(*table_rows(work / f"{path.stem}_out.gpkg", "estimates"), expected, name == "fgb")


def read_back(path):
    """(attributes, (x, y)) per feature and the system, through fiona (GDAL's
    bindings for CSV, where fiona gives no geometry)."""
    if path.suffix == ".csv":
        ds = ogr.Open(str(path))
        lyr = ds.GetLayer(0)
        defn = lyr.GetLayerDefn()
        feats = []
        for f in lyr:
            props = {defn.GetFieldDefn(k).GetName(): f.GetField(k) for k in range(defn.GetFieldCount())}
            g = ogr.CreateGeometryFromWkt(props.pop("WKT"))
            feats.append((props, (g.GetX(), g.GetY())))
        return feats, None
    with fiona.open(path) as src:
        feats = [(dict(f["properties"]), tuple(f["geometry"]["coordinates"][:2])) for f in src]
        return feats, src.crs_wkt


@pytest.mark.parametrize("ext", ["gpkg", "geojson", "shp", "fgb", "csv"])
def test_each_output_format_reads_back(work, sites, expected, ext):
    write_layer(work / "out_src.gpkg", "GPKG", UTM14, sites) if not (work / "out_src.gpkg").exists() else None
    r = run(["batch", "out_src.gpkg", "--data", DATA, "-o", f"result.{ext}"], work)
    assert r.returncode == 0, r.stderr
    feats, crs_wkt = read_back(work / f"result.{ext}")
    wide, ix = expected_wide(expected)
    shp = ext == "shp"
    src = [(f.GetField("id"), (f.GetGeometryRef().GetX(), f.GetGeometryRef().GetY()))
           for f in layer_of(str(work / "out_src.gpkg"))]
    assert len(feats) == len(src)
    for (props, xy), (sid, sxy) in zip(feats, src):
        assert props["id"] == sid  # the input's attributes kept
        # The input geometry in the input's system: to the bit where the format
        # is binary, to text's 15 digits in GeoJSON and CSV.
        assert xy == (sxy if ext in ("gpkg", "shp", "fgb") else pytest.approx(sxy, rel=1e-14))
        for t in TS:
            row = wide[sid][t]
            est = props["Q%d" % t if shp else "estimate_%d" % t]
            lo = props["L90_%d" % t if shp else "lower90_%d" % t]
            assert f32(est) == f32(row[ix["estimate"]]) and f32(lo) == f32(row[ix["lower90"]]), (ext, sid, t)
        assert props["NSTATIONS" if shp else "n_stations"] is not None
    if crs_wkt is not None:
        got = osr.SpatialReference()
        got.ImportFromWkt(crs_wkt)
        assert got.IsSame(srs_of(UTM14)) or got.GetAuthorityCode(None) == str(UTM14), ext


def test_axis_order_longitude_first_whatever_the_system_says(work, sites, expected):
    # EPSG:4326 and EPSG:4269 put latitude first by their definition; GIS
    # files hold longitude as x. Swapped, every site would lie at latitude -101.
    write_layer(work / "wgs.geojson", "GeoJSON", 4326, sites)
    write_layer(work / "nad83.gpkg", "GPKG", 4269, sites)
    for name in ["wgs.geojson", "nad83.gpkg"]:
        r = run(["batch", name, "--data", DATA, "-o", name + ".out.gpkg"], work)
        assert r.returncode == 0, r.stderr
        assert_long_rows_equal(*table_rows(work / (name + ".out.gpkg"), "estimates"), expected)

    # --output-crs EPSG:4326: x is the (negative) longitude, y the latitude.
    write_layer(work / "utm_axis.gpkg", "GPKG", UTM14, sites)
    r = run(["batch", "utm_axis.gpkg", "--data", DATA, "-o", "geo.gpkg", "--output-crs", "EPSG:4326"], work)
    assert r.returncode == 0, r.stderr
    out = layer_of(str(work / "geo.gpkg"), "sites")
    assert out.GetSpatialRef().GetAuthorityCode(None) == "4326"
    for f, s in zip(out, sites):
        # NAD83 and WGS 84 differ by well under 1e-5 degree in PROJ's ballpark.
        assert (f.GetGeometryRef().GetX(), f.GetGeometryRef().GetY()) == \
            pytest.approx((s["lon"], s["lat"]), abs=1e-5)


def test_a_layer_without_a_coordinate_system(work, sites, expected):
    write_layer(work / "noprj.shp", "ESRI Shapefile", UTM14, sites)
    (work / "noprj.prj").unlink()
    r = run(["batch", "noprj.shp", "--data", DATA, "-o", "noprj_out.gpkg"], work)
    assert r.returncode == 2
    assert "'noprj.shp' has no coordinate system; give --assume-crs" in r.stderr
    assert not (work / "noprj_out.gpkg").exists()
    assert not [p for p in work.iterdir() if p.name.startswith(".noprj_out")]  # no temporary left
    r = run(["batch", "noprj.shp", "--data", DATA, "-o", "noprj_out.gpkg", "--assume-crs", "EPSG:26914"], work)
    assert r.returncode == 0, r.stderr
    assert_long_rows_equal(*table_rows(work / "noprj_out.gpkg", "estimates"), expected)
    # A CSV of x/y never states one.
    csv_layer(work / "xy.csv", sites, "xy", 4269)
    r = run(["batch", "xy.csv", "--data", DATA, "-o", "xy.gpkg", "--x-field", "east", "--y-field", "north"], work)
    assert r.returncode == 2 and "'xy.csv' has no coordinate system" in r.stderr


def test_bad_features_are_error_rows_and_the_batch_goes_on(work, sites):
    good = sites[0]
    base = {k: good[k] for k in ["id", "shape", "slope", "units", "stations", "criterion"]}
    lon, lat = good["lon"], good["lat"]
    cases = [  # (id, area, geometry WKT in NAD83 lon/lat or None, what the error field says)
        ("good", str(good["area"]), f"POINT ({lon} {lat})", None),
        ("basin", str(good["area"]), f"POLYGON (({lon} {lat},{lon + 0.1} {lat},{lon} {lat + 0.1},{lon} {lat}))",
         "bad.gpkg, feature 2: the geometry is a polygon, not a point: give the site's point"),
        ("reach", str(good["area"]), f"LINESTRING ({lon} {lat},{lon + 0.1} {lat})",
         "bad.gpkg, feature 3: the geometry is a line, not a point"),
        ("nothing", str(good["area"]), None, "bad.gpkg, feature 4: the feature has no geometry"),
        ("empty", str(good["area"]), "POINT EMPTY", "bad.gpkg, feature 5: the geometry is empty"),
        ("wrong type", "big", f"POINT ({lon} {lat})", 'bad.gpkg, feature 6, column "area": "big" is not a number'),
        ("east", str(good["area"]), f"POINT ({-lon} {lat})", "bad.gpkg, feature 7, column \"lon\": longitude \"101.083336\" is east of Greenwich"),
        ("far", str(good["area"]), f"POINT (-80 35)", "bad.gpkg, feature 8: the site (35.0000 N, 80.0000 W) lies more than 3 degrees outside"),
        ("near", str(good["area"]), f"POINT (-95.5 44)", None),
    ]
    feats = [dict(base, id=i, area=a, raw=g) for i, a, g, _ in cases]
    fields = [("id", ogr.OFTString), ("area", ogr.OFTString), ("shape", ogr.OFTReal), ("slope", ogr.OFTReal),
              ("units", ogr.OFTString), ("stations", ogr.OFTInteger), ("criterion", ogr.OFTInteger)]
    write_layer(work / "bad.gpkg", "GPKG", 4269, feats, fields=fields, geometry_type=ogr.wkbUnknown)
    r = run(["batch", "bad.gpkg", "--data", DATA, "-o", "bad_out.gpkg"], work)
    assert r.returncode == 1
    assert "7 of 9 sites failed; see the error field" in r.stderr
    out = list(layer_of(str(work / "bad_out.gpkg"), "sites"))
    assert [f.GetField("id") for f in out] == [c[0] for c in cases]
    for f, (sid, _, _, error) in zip(out, cases):
        if error is None:
            assert f.GetField("error") is None and f.GetField("estimate_100") > 0, sid
        else:
            assert f.GetField("estimate_100") is None, sid
            assert f.GetField("error").startswith(error), (sid, f.GetField("error"))
    # The estimates table names every site, refused ones too.
    assert [row[0] for row in table_rows(work / "bad_out.gpkg", "estimates")[1] if row[2] in (None, 2)] == \
        [c[0] for c in cases]
    # A site outside the extent warns as a typed one does.
    typed = run(["estimate", "--lat", "44", "--lon", "-95.5", "--area", str(good["area"]), "--data", DATA,
                 "--shape", str(good["shape"]), "--slope", str(good["slope"]), "--stations",
                 str(good["stations"]), "--criterion", str(good["criterion"]), "--format", "json"], work)
    assert json.loads(typed.stdout)["warnings"][0] in out[-1].GetField("warnings")


@pytest.mark.parametrize("name,make", [
    ("cut.gpkg", lambda p: p.write_bytes((p.parent / "utm.gpkg").read_bytes()[:3000])),
    ("cut.geojson", lambda p: p.write_text((p.parent / "wgs.geojson").read_text()[:700])),
    ("cut.fgb", lambda p: p.write_bytes((p.parent / "in_fgb_0.fgb").read_bytes()[:900])),
    ("empty.gpkg", lambda p: p.write_bytes(b"")),
])
def test_an_unreadable_or_truncated_file_writes_nothing(work, name, make):
    path = work / name
    make(path)
    (work / "keep.gpkg").write_bytes(b"an earlier result")
    r = run(["batch", name, "--data", DATA, "-o", "keep.gpkg"], work)
    assert r.returncode == 2, (r.stdout, r.stderr)
    assert name in r.stderr and "kelvor: error:" in r.stderr
    assert (work / "keep.gpkg").read_bytes() == b"an earlier result"
    assert not [p for p in work.iterdir() if p.name.startswith(".keep.gpkg")]


def test_shapefile_field_names(work, sites):
    r = run(["batch", "--list-fields"], work)
    assert r.returncode == 0
    mapping = field_table(r.stdout)
    assert mapping["estimate_100"] == "Q100" and mapping["lower90_2"] == "L90_2"
    assert mapping["at_site_100"] == "AS_100" and mapping["weighted_lower90_2"] == "WL90_2"
    assert all(len(b) <= 10 for b in mapping.values())
    assert len({b.upper() for b in mapping.values()}) == len(mapping)
    # The written shapefile holds exactly those names after the input's, the
    # gage's fields only where there are gage columns.
    r = run(["batch", "utm.gpkg", "--data", DATA, "-o", "names.shp"], work)
    assert r.returncode == 0, r.stderr
    with fiona.open(work / "names.shp") as src:
        names = list(src.schema["properties"])
    plain = [b for a, b in mapping.items() if a not in field_table(r_gage_fields(work), gage_only=True)]
    assert names == ["id", "area", "shape", "slope", "units", "stations", "criterion", *plain]
    # The guide prints the same table.
    assert r.stdout == "" and run(["batch", "--list-fields"], work).stdout in (SOURCE / "docs/gis.md").read_text()
    # Levels whose names pass 10 characters are refused before any work.
    r = run(["batch", "utm.gpkg", "--data", DATA, "-o", "long.shp", "--levels", "90,66.667"], work)
    assert r.returncode == 2 and "beyond its 10 characters" in r.stderr
    assert not (work / "long.shp").exists()


def field_table(text, gage_only=False):
    """--list-fields' table: field -> shapefile name (only the fields of
    sites at and near gages, with gage_only)."""
    rows = [[c.strip() for c in line.split("|")[1:5]] for line in text.splitlines()[2:]]
    return {a: b for a, b, _, meaning in rows
            if not gage_only or meaning.startswith(("at a gage", "near a gage"))}


def r_gage_fields(work):
    r = run(["batch", "--list-fields"], work)
    assert r.returncode == 0
    return r.stdout


def test_gage_sites_carry_the_gage_fields(work):
    """Sites at and near a gage (the batch's gage and near_gage columns) as a
    projected GeoPackage: each wide field equals its long row's column, the
    gage's at-site, regional, weighted and transferred figures among them."""
    r = run(["batch", str(SOURCE / "examples/gages.csv"), "--data", DATA, "--format", "json"], work)
    assert r.returncode == 0, r.stderr
    sites = []
    for s in json.loads(r.stdout):
        site = s["site"]
        sites.append(dict(id=s["id"], lat=site["lat"], lon=site["lon"], area=site["area"], shape=site["shape"],
                          slope=site["slope"], gage=(s.get("gage") or {}).get("station"),
                          near_gage=(s.get("near_gage") or {}).get("station")))
    sites.append(dict(sites[-1], id="PLAIN SITE", near_gage=None))
    assert [bool(s["gage"]) for s in sites] == [True, True, False, False]
    assert [bool(s["near_gage"]) for s in sites] == [False, False, True, False]
    cols = ["id", "gage", "near_gage", "lat", "lon", "area", "shape", "slope"]
    with open(work / "gages_decimal.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(cols)
        for s in sites:
            w.writerow(["" if s[c] is None else s[c] for c in cols])
    r = run(["batch", "gages_decimal.csv", "--data", DATA, "-o", "gages_expected.csv"], work)
    assert r.returncode == 0, r.stderr
    with open(work / "gages_expected.csv", newline="") as f:
        rows = list(csv.reader(f))
    expected = (rows[0], rows[1:])
    fields = [("id", ogr.OFTString), ("gage", ogr.OFTInteger), ("near_gage", ogr.OFTInteger),
              ("area", ogr.OFTReal), ("shape", ogr.OFTReal), ("slope", ogr.OFTReal)]
    write_layer(work / "gages.gpkg", "GPKG", UTM14, sites, fields=fields)
    listed = r_gage_fields(work)
    gage_fields = field_table(listed, gage_only=True)
    assert len(gage_fields) == 6 * (4 + 2 * len(LEVELS))
    for out_name, shp in [("gages_out.gpkg", False), ("gages_out.shp", True)]:
        r = run(["batch", "gages.gpkg", "--data", DATA, "-o", out_name], work)
        assert r.returncode == 0, r.stderr
        if not shp:
            assert_long_rows_equal(*table_rows(work / out_name, "estimates"), expected)
        wide, ix = expected_wide(expected)
        feats, _ = read_back(work / out_name)
        assert [p["id"] for p, _ in feats] == [s["id"] for s in sites]
        names = field_table(listed)
        for props, _ in feats:
            assert list(props)[:len(fields)] == [n for n, _ in fields]
            for name, shp_name in names.items():
                if name[-1].isdigit() and "_" in name:  # a figure of one T: its column's value
                    column, t = name.rsplit("_", 1)
                    cell = wide[props["id"]][int(t)][ix[column]]
                    got = props[shp_name if shp else name]
                    assert (got is None if cell == "" else got == float(cell)), (out_name, props["id"], name)
        at_gage, near, plain = feats[0][0], feats[2][0], feats[3][0]
        key = (lambda n: names[n]) if shp else (lambda n: n)
        assert at_gage[key("weighted_100")] > 0 and at_gage[key("transferred_100")] is None
        assert near[key("transferred_100")] > 0 and near[key("at_site_100")] is None
        assert all(plain[key(n)] is None for n in gage_fields)


def test_layers_and_field_names(work, sites, expected):
    renamed = [dict(NAME=s["id"], DRNAREA=s["area"], SHAPE=s["shape"], SLOPE=s["slope"], units=s["units"],
                    stations=s["stations"], criterion=s["criterion"], lat=s["lat"], lon=s["lon"]) for s in sites]
    fields = [("NAME", ogr.OFTString), ("DRNAREA", ogr.OFTReal), ("SHAPE", ogr.OFTReal), ("SLOPE", ogr.OFTReal),
              ("units", ogr.OFTString), ("stations", ogr.OFTInteger), ("criterion", ogr.OFTInteger)]
    write_layer(work / "two.gpkg", "GPKG", UTM14, renamed, fields=fields, layer="crossings")
    write_layer(work / "two.gpkg", "GPKG", UTM14, renamed, fields=fields, layer="culverts")
    r = run(["batch", "two.gpkg", "--data", DATA, "-o", "two_out.gpkg"], work)
    assert r.returncode == 2 and "holds 2 layers: name one with --layer ('crossings', 'culverts')" in r.stderr
    r = run(["batch", "two.gpkg", "--data", DATA, "-o", "two_out.gpkg", "--layer", "culverts",
             "--field", "id=NAME,area=DRNAREA", "--field", "shape=SHAPE,slope=SLOPE"], work)
    assert r.returncode == 0, r.stderr
    assert_long_rows_equal(*table_rows(work / "two_out.gpkg", "estimates"), expected)
    r = run(["batch", "two.gpkg", "--data", DATA, "-o", "two_out.gpkg", "--layer", "culverts",
             "--field", "area=AREA_SQMI"], work)
    assert r.returncode == 2 and "has no attribute 'AREA_SQMI' (its attributes: NAME, DRNAREA" in r.stderr


def test_the_output_is_never_an_input_a_device_or_half_written(work, sites):
    src = work / "utm.gpkg"
    before = src.read_bytes()
    r = run(["batch", "utm.gpkg", "--data", DATA, "-o", "utm.gpkg"], work)
    assert r.returncode == 2 and "is the batch input" in r.stderr and src.read_bytes() == before
    # A shapefile over the input shapefile's companion.
    r = run(["batch", "in_shp_0.shp", "--data", DATA, "-o", "in_shp_0.shp"], work)
    assert r.returncode == 2
    os.mkfifo(work / "fifo.gpkg")
    r = run(["batch", "utm.gpkg", "--data", DATA, "-o", "fifo.gpkg"], work, timeout=30)
    assert r.returncode == 2 and "a layer is written to a regular file" in r.stderr
    r = run(["batch", "fifo.gpkg", "--data", DATA, "-o", "x.gpkg"], work, timeout=30)
    assert r.returncode == 2 and "not a regular file" in r.stderr
    # Through a link to its end; an existing file keeps its permission bits;
    # an old index beside a shapefile goes with the file it described.
    (work / "real").mkdir()
    (work / "real/target.gpkg").write_bytes(b"old")
    os.chmod(work / "real/target.gpkg", 0o640)
    os.symlink("real/target.gpkg", work / "link.gpkg")
    (work / "old.qix").write_bytes(b"stale index")
    for out in ["link.gpkg", "old.shp"]:
        r = run(["batch", "utm.gpkg", "--data", DATA, "-o", out], work)
        assert r.returncode == 0, r.stderr
    assert (work / "link.gpkg").is_symlink()
    assert stat.S_IMODE(os.stat(work / "real/target.gpkg").st_mode) == 0o640
    assert layer_of(str(work / "real/target.gpkg"), "sites").GetFeatureCount() == len(sites)
    assert not (work / "old.qix").exists() and (work / "old.dbf").exists()


def test_a_signal_leaves_no_temporary(work, sites):
    many = [dict(s, id=f"{s['id']} {k}") for k in range(400) for s in sites]
    write_layer(work / "many.gpkg", "GPKG", UTM14, many)
    env = dict(os.environ, XDG_CACHE_HOME=str(work / ".cache"))
    p = subprocess.Popen([KELVOR, "batch", "many.gpkg", "--data", DATA, "-o", "many_out.gpkg", "--threads", "1"],
                         cwd=work, env=env, stderr=subprocess.PIPE)
    temps = []
    for _ in range(200):  # until its private folder is there (at most 10 s)
        temps = [q for q in work.iterdir() if q.name.startswith(".many_out.gpkg")]
        if temps or p.poll() is not None:
            break
        time.sleep(0.05)
    assert temps, "the run ended before it could be stopped"
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=30) == 128 + signal.SIGTERM
    assert not [q for q in work.iterdir() if q.name.startswith(".many_out.gpkg")]
    assert not (work / "many_out.gpkg").exists()


def test_the_data_sets_coordinate_system(work, sites, expected):
    r = run(["export", "--data", DATA, "-o", "st.csv", "--concurrent", "mx.csv"], work)
    assert r.returncode == 0, r.stderr
    r = run(["import", "st.csv", "--concurrent", "mx.csv", "--out", "own", "--crs", "EPSG:4269"], work)
    assert r.returncode == 0, r.stderr
    assert (work / "own/crs.txt").read_text() == "EPSG:4269\n"
    r = run(["check", "--data", "own"], work)
    assert r.returncode == 0 and "Coordinate system: EPSG:4269, NAD83 longitudes and latitudes (from crs.txt)" \
        in r.stdout
    r = run(["batch", "utm.gpkg", "--data", "own", "-o", "own.gpkg"], work)
    assert r.returncode == 0, r.stderr
    assert_long_rows_equal(*table_rows(work / "own.gpkg", "estimates"), expected)
    # Refused: a projected system, and text that would have GDAL read a file.
    for bad, why in [("EPSG:26914", "not a geographic coordinate system"),
                     ("/etc/passwd", "no coordinate system GDAL knows")]:
        r = run(["import", "st.csv", "--concurrent", "mx.csv", "--out", "own", "--crs", bad], work)
        assert r.returncode == 2 and why in r.stderr, r.stderr
        assert (work / "own/crs.txt").read_text() == "EPSG:4269\n"
    # A crs.txt that is a FIFO, too large or foreign text: a clear error, no hang.
    crs = work / "own/crs.txt"
    crs.unlink()
    os.mkfifo(crs)
    for args in (["check", "--data", "own"], ["batch", "utm.gpkg", "--data", "own", "-o", "own2.gpkg"]):
        r = run(args, work, timeout=30)
        assert r.returncode in (1, 2) and "crs.txt': it is not a regular file" in r.stdout + r.stderr, args
    crs.unlink()
    crs.write_text("x" * 70000)
    r = run(["check", "--data", "own"], work)
    assert r.returncode == 1 and "more than 64 KiB" in r.stdout
    crs.write_text("/etc/passwd\n")
    r = run(["batch", "utm.gpkg", "--data", "own", "-o", "own2.gpkg"], work)
    assert r.returncode == 2 and "no coordinate system GDAL knows" in r.stderr
    assert not (work / "own2.gpkg").exists()


def test_export_writes_the_stations_as_points(work):
    r = run(["export", "--data", DATA, "-o", "stations.csv"], work)
    assert r.returncode == 0, r.stderr
    with open(work / "stations.csv", newline="") as f:
        want = list(csv.DictReader(f))
    for ext in ["gpkg", "geojson", "shp"]:
        r = run(["export", "--data", DATA, "--format", ext, "-o", f"stations.{ext}"], work)
        assert r.returncode == 0, r.stderr
        with fiona.open(work / f"stations.{ext}") as src:
            got = list(src)
            assert src.crs_wkt and osr.SpatialReference(src.crs_wkt).GetAuthorityCode(None) == "4269", ext
        assert len(got) == len(want) == 664
        for g, w in zip(got, want):
            props = g["properties"]
            assert props["station"] == int(w["station"])
            # Every column as exported, to the last digit the CSV gives.
            assert all(f32(props[c]) == f32(w[c]) for c in w if c != "station"), (ext, w["station"])
            assert tuple(g["geometry"]["coordinates"]) == (float(w["lon"]), float(w["lat"]))
    r = run(["export", "--data", DATA, "--format", "gpkg", "-o", "-"], work)
    assert r.returncode == 2 and "not to standard output" in r.stderr


def test_estimate_geojson_holds_the_site_its_pool_and_the_lines(work):
    args = ["estimate", "--id", "TALLOW", "--lat", "43.2", "--lon", "-101.1", "--area", "125", "--data", DATA,
            "--stations", "25"]
    r = run(args + ["--format", "json", "--geojson", "site.geojson"], work)
    assert r.returncode == 0, r.stderr
    est = json.loads(r.stdout)
    with fiona.open(work / "site.geojson") as src:
        feats = list(src)
    kinds = [f["properties"]["kind"] for f in feats]
    assert kinds == ["site"] + ["station", "pool_line"] * 25
    site = feats[0]
    assert tuple(site["geometry"]["coordinates"]) == pytest.approx((-101.1, 43.2), abs=1e-6)
    for t in est["intervals"]:
        assert f32(site["properties"][f"estimate_{t['T']}"]) == f32(t["estimate"])
    for k, p in enumerate(est["pool"]):
        point, line = feats[1 + 2 * k], feats[2 + 2 * k]
        assert point["properties"]["station"] == p["station"] == line["properties"]["station"]
        assert point["properties"]["rank"] == k + 1 and f32(point["properties"]["distance"]) == f32(p["distance"])
        assert line["geometry"]["coordinates"][0] == site["geometry"]["coordinates"]
        assert line["geometry"]["coordinates"][1] == point["geometry"]["coordinates"]
    # Refused as any output: onto an input, or to standard output.
    r = run(args + ["--geojson", "-"], work)
    assert r.returncode == 2 and "not to standard output" in r.stderr
    # At a gage the site carries the gage's figures as a layer batch does.
    r = run(["estimate", "--gage", "6135400", "--data", DATA, "--format", "json", "--geojson", "gage.geojson"], work)
    assert r.returncode == 0, r.stderr
    at = {t["T"]: t for t in json.loads(r.stdout)["intervals"]}
    with fiona.open(work / "gage.geojson") as src:
        site = next(iter(src))["properties"]
    for t, i in at.items():
        assert site[f"weighted_{t}"] == i["weighted"] and site[f"at_site_{t}"] == i["at_site"], t


def test_two_batches_writing_one_output_leave_one_whole_file(work, sites):
    # Each writes in its own private folder; the last rename wins whole.
    env = dict(os.environ, XDG_CACHE_HOME=str(work / ".cache"))
    procs = [subprocess.Popen([KELVOR, "batch", "utm.gpkg", "--data", DATA, "-o", "both.gpkg", "--threads", "1"],
                              cwd=work, env=env, stderr=subprocess.PIPE) for _ in range(3)]
    assert [p.wait(timeout=60) for p in procs] == [0, 0, 0]
    assert layer_of(work / "both.gpkg", "sites").GetFeatureCount() == len(sites)
    assert layer_of(work / "both.gpkg", "estimates").GetFeatureCount() == 6 * len(sites)
    assert not [q for q in work.iterdir() if q.name.startswith(".both.gpkg")]
    r = run(["batch", "utm.gpkg", "--data", DATA, "--format", "json"], work)
    assert r.returncode == 2 and "--format json" in r.stderr
