"""kelvor.batch on a GeoDataFrame: transformed, run as the plain batch, and
joined back to the geometry with the command line's wide fields."""
import os
import subprocess

import numpy as np
import pandas as pd
import pytest

import kelvor

gpd = pytest.importorskip("geopandas")
shapely = pytest.importorskip("shapely.geometry")

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "sites_decimal.csv")


@pytest.fixture(scope="module")
def frame():
    sites = pd.read_csv(EXAMPLES)
    points = gpd.points_from_xy(sites.pop("lon"), sites.pop("lat"), crs="EPSG:4269")
    return gpd.GeoDataFrame(sites, geometry=points).to_crs(26914)  # projected, as GIS holds crossings


def test_a_geodataframe_gives_the_wide_fields_of_the_plain_batch(frame):
    db = kelvor.load_database()
    out = kelvor.batch(db, frame, threads=2)
    assert isinstance(out, gpd.GeoDataFrame) and out.crs == frame.crs
    assert out.geometry.equals(frame.geometry) and list(out["id"]) == list(frame["id"])
    plain = kelvor.batch(db, pd.read_csv(EXAMPLES), threads=2)
    for k, sid in enumerate(frame["id"]):
        rows = plain[plain["id"] == sid].set_index("T")
        for t in (2, 25, 100):
            for field, column in (("estimate", "estimate"), ("se_percent", "se_percent"), ("upper90", "upper90")):
                assert np.float32(out[f"{field}_{t}"].iloc[k]) == np.float32(rows.loc[t, column]), (sid, t, field)
        assert out["n_stations"].iloc[k] == rows["n_stations"].iloc[0]
        assert pd.isna(out["error"].iloc[k])


def test_the_run_options_reach_a_geodataframes_sites(frame):
    # A station forced into every pool moves the estimates as in the plain batch.
    db = kelvor.load_database()
    out = kelvor.batch(db, frame, threads=2, include=[6135400])
    plain = kelvor.batch(db, pd.read_csv(EXAMPLES), threads=2, include=[6135400])
    other = kelvor.batch(db, frame, threads=2)
    for k, sid in enumerate(frame["id"]):
        rows = plain[plain["id"] == sid].set_index("T")
        assert np.float32(out["estimate_100"].iloc[k]) == np.float32(rows.loc[100, "estimate"]), sid
    assert not out["estimate_100"].equals(other["estimate_100"])
    with pytest.raises(kelvor.OptionsError, match="pairs"):
        kelvor.batch(db, frame, pairs="pairs.csv")


def test_gage_columns_bring_the_gage_fields(frame):
    db = kelvor.load_database()
    gaged = frame.copy()
    gaged["gage"] = [6135400] + [None] * (len(frame) - 1)
    out = kelvor.batch(db, gaged, threads=2)
    plain = kelvor.batch(db, pd.DataFrame(gaged.drop(columns="geometry")).assign(
        lat=pd.read_csv(EXAMPLES)["lat"], lon=pd.read_csv(EXAMPLES)["lon"]), threads=2)
    rows = plain[plain["id"] == frame["id"].iloc[0]].set_index("T")
    for t in (2, 100):
        for column in ("at_site", "regional", "weighted", "weighted_upper90"):
            assert out[f"{column}_{t}"].iloc[0] == float(rows.loc[t, column]), (t, column)
    assert out["weighted_100"].iloc[0] > 0 and pd.isna(out["weighted_100"].iloc[1])
    assert "weighted_100" not in kelvor.batch(db, frame, threads=2).columns


def test_the_command_line_writes_the_same_digits(frame, tmp_path):
    frame.to_file(tmp_path / "sites.gpkg", driver="GPKG")
    kelvor_bin = os.environ.get("KELVOR_BIN")
    if not kelvor_bin:
        pytest.skip("KELVOR_BIN is not set")
    r = subprocess.run([kelvor_bin, "batch", "sites.gpkg", "-o", "out.gpkg", "--data", kelvor.bundled_data_path()],
                       cwd=tmp_path, capture_output=True, text=True, timeout=60)
    if "without the GIS formats" in r.stderr:
        pytest.skip("a kelvor without GIS formats")
    assert r.returncode == 0, r.stderr
    cli = gpd.read_file(tmp_path / "out.gpkg", layer="sites")
    ours = kelvor.batch(kelvor.load_database(), frame, threads=2)
    for name in [c for c in cli.columns if c.startswith(("estimate_", "lower", "upper", "se_percent_"))]:
        assert (cli[name].astype("float32").values == ours[name].astype("float32").values).all(), name


def test_geometry_faults(frame):
    db = kelvor.load_database()
    bad = frame.copy()
    p = bad.geometry.iloc[1]
    bad.loc[bad.index[1], "geometry"] = shapely.Polygon([(p.x, p.y), (p.x + 100, p.y), (p.x, p.y + 100)])
    bad.loc[bad.index[2], "geometry"] = None
    out = kelvor.batch(db, bad, threads=2)
    assert out["error"].iloc[1] == "row 2: the geometry is a Polygon, not a point: give the site's point"
    assert out["error"].iloc[2] == "row 3: the feature has no geometry: give the site's point"
    assert pd.isna(out["estimate_100"].iloc[1]) and out["estimate_100"].iloc[0] > 0
    with pytest.raises(kelvor.OptionsError, match="no coordinate system"):
        kelvor.batch(db, gpd.GeoDataFrame(frame.drop(columns="geometry"), geometry=list(frame.geometry)))
