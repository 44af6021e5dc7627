"""Databases: the station table equals `kelvor export`, reduced databases
equal exclusions, and metric ones hold metric quantities."""
from __future__ import annotations

import io
import warnings

import numpy as np
import pandas as pd
import pytest

import kelvor
from conftest import run_cli

LOGGED = ["area_sqmi", "map_in", "p224_in", "slope_ftmi", "shape", "q2", "q5", "q10", "q25", "q50", "q100"]


def test_station_table_holds_what_export_writes(db):
    exported = pd.read_csv(io.StringIO(run_cli("export", "-o", "-").stdout))
    st = db.stations
    assert st.columns.tolist() == exported.columns.tolist()
    assert len(db) == len(st) == 664
    assert st["station"].tolist() == exported["station"].tolist()
    # Export writes the fewest digits whose log10 rounds to the held 32-bit
    # logarithm; the table's values must round to the very same logarithms.
    for c in LOGGED:
        assert np.array_equal(np.log10(st[c]).astype(np.float32), np.log10(exported[c]).astype(np.float32)), c
    for c in ["years", "c2", "c25", "c100"]:
        assert np.array_equal(st[c].astype(np.float32), exported[c].astype(np.float32)), c
    # Positions: export writes the degrees, minutes and seconds to six
    # decimals; the table has the 32-bit degrees, whose half unit in the
    # last place is 3.8e-6 between 64 and 128 degrees.
    for c in ["lat", "lon"]:
        assert np.allclose(st[c], exported[c], rtol=0, atol=3.8e-6 + 5e-7), c


def test_metric_table_is_the_english_one_converted(db, db_metric):
    e, m = db.stations, db_metric.stations
    assert "area_km2" in m and "slope_mkm" in m and "area_sqmi" not in m
    # 1 mi2 = 2.589988 km2; 1 ft3/s = 0.02831685 m3/s; 32-bit logarithms
    # carry about 1e-6 of relative error.
    assert np.allclose(m["area_km2"], e["area_sqmi"] * 2.589988, rtol=2e-5)
    assert np.allclose(m["q100"], e["q100"] * 0.02831685, rtol=2e-5)
    assert (m["station"] == e["station"]).all()


def test_without_is_the_exclusion_of_the_estimate(db):
    site = dict(lat="43:12:30", lon="-101:05:00", area=125.5, shape=2.75, slope=12.5, criterion=2)
    first = kelvor.estimate(db, **site)
    dropped = first.pool["station"].head(3).tolist()
    reduced = db.without(dropped + [1234])  # a station not held is ignored
    assert len(reduced) == 661 and reduced.excluded == [*dropped, 1234]
    assert not reduced.stations["station"].isin(dropped).any()
    by_db = kelvor.estimate(reduced, **site).to_dict()
    by_option = kelvor.estimate(db, **site, exclude=dropped).to_dict()
    assert by_db["intervals"] == by_option["intervals"] and by_db["pool"] == by_option["pool"]
    assert not set(dropped) & {round(p["station"]) for p in by_db["pool"]}
    assert len(db) == 664  # the original is untouched
