"""One site: the package gives the document `kelvor estimate --format json`
writes, and refuses what the command line refuses, with the engine's code."""
from __future__ import annotations

import math
import pathlib
import re
import subprocess
import warnings

import numpy as np
import pandas as pd
import pytest

import kelvor
from kelvor import _kelvor
from conftest import cli_json, kelvor_program, run_cli, zero_record_data

# (Python keywords, command-line options) for the same site and run.
CASES = {
    "dms strings, criterion 2": (
        dict(id="TALLOW CREEK", lat="43:12:30", lon="-101:05:00", area=125.5, shape=2.75, slope=12.5,
             stations=30, criterion=2),
        ["--id", "TALLOW CREEK", "--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5",
         "--shape", "2.75", "--slope", "12.5", "--stations", "30", "--criterion", "2"]),
    "decimal GIS longitude, defaults": (
        dict(lat=42.80278, lon=-99.51806, area=48.2, shape=3.1, slope=21.0),
        ["--lat", "42.80278", "--lon", "-99.51806", "--area", "48.2", "--shape", "3.1", "--slope", "21.0"]),
    "hemisphere letters, criterion 3 without shape and slope": (
        dict(id="Ossel", lat="44 10 13 N", lon="103 36 45 W", area=812, criterion=3, stations=40),
        ["--id", "Ossel", "--lat", "44 10 13 N", "--lon", "103 36 45 W", "--area", "812", "--criterion", "3",
         "--stations", "40"]),
    "area only with shape and slope given": (
        dict(lat=44.5, lon="101.75W", area=12.0, shape=2.1, slope=40.0, area_only=True, stations=25),
        ["--lat", "44.5", "--lon", "101.75W", "--area", "12.0", "--shape", "2.1", "--slope", "40.0",
         "--area-only", "--stations", "25"]),
    "regressors='area' is area_only": (
        dict(lat=43.9, lon=-100.4, area=300.0, shape=2.5, slope=8.0, regressors="area", criterion=2),
        ["--lat", "43.9", "--lon", "-100.4", "--area", "300.0", "--shape", "2.5", "--slope", "8.0",
         "--area-only", "--criterion", "2"]),
    "stations forced into the pool": (
        dict(lat="43:12:30", lon="-101:05:00", area=125.5, shape=2.75, slope=12.5, include=[6105900, 6111800]),
        ["--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5", "--shape", "2.75", "--slope", "12.5",
         "--include", "6105900,6111800"]),
    "exclusions": (
        dict(lat="43:12:30", lon="-101:05:00", area=125.5, shape=2.75, slope=12.5, criterion=2,
             exclude=[8630100, 8647200]),
        ["--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5", "--shape", "2.75", "--slope", "12.5",
         "--criterion", "2", "--exclude", "8630100,8647200"]),
    "other limit levels, 50 stations": (
        dict(lat=45.1, lon=-102.2, area=75.0, shape=2.9, slope=15.0, levels=(95, 80), stations=50),
        ["--lat", "45.1", "--lon", "-102.2", "--area", "75.0", "--shape", "2.9", "--slope", "15.0",
         "--levels", "95,80", "--stations", "50"]),
}
METRIC_CASES = {
    "metric, criterion 2": (
        dict(id="Marl Creek", lat="43 40 0", lon="102 20 0 W", area=95.0, shape=2.4, slope=4.1, criterion=2,
             stations=20),
        ["--id", "Marl Creek", "--lat", "43 40 0", "--lon", "102 20 0 W", "--area", "95.0", "--shape", "2.4",
         "--slope", "4.1", "--criterion", "2", "--stations", "20", "--units", "metric"]),
    "metric, area only": (
        dict(lat=44.2, lon=-103.1, area=640.0, area_only=True),
        ["--lat", "44.2", "--lon", "-103.1", "--area", "640.0", "--area-only", "--units", "metric"]),
}


@pytest.mark.parametrize("name", CASES)
def test_english_sites_match_the_command_line(db, name):
    kwargs, args = CASES[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvor.KelvorWarning)
        result = kelvor.estimate(db, **kwargs)
    assert result.to_dict() == cli_json(*args)


@pytest.mark.parametrize("name", METRIC_CASES)
def test_metric_sites_match_the_command_line(db_metric, name):
    kwargs, args = METRIC_CASES[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvor.KelvorWarning)
        result = kelvor.estimate(db_metric, **kwargs)
    assert result.units == "metric"
    assert result.to_dict() == cli_json(*args)


def test_result_frames_agree_with_the_document(db):
    kwargs, _ = CASES["dms strings, criterion 2"]
    r = kelvor.estimate(db, **kwargs)
    doc = r.to_dict()
    iv = r.intervals
    assert iv["T"].tolist() == list(kelvor.RECURRENCE_INTERVALS)
    # The frame holds the engine's 32-bit reals; the document's 9 digits give them back exactly.
    assert iv["estimate"].dtype == np.float32
    assert iv["estimate"].tolist() == [float(np.float32(t["estimate"])) for t in doc["intervals"]]
    assert iv["lower67"].tolist() == [float(np.float32(t["limits"][1]["lower"])) for t in doc["intervals"]]
    assert (iv["id"] == "TALLOW CREEK").all() and (iv["error"] == "").all()
    assert r.pool["station"].tolist() == [round(p["station"]) for p in doc["pool"]]
    assert len(r.pool) == 30
    assert r.peaks[100] == doc["intervals"][5]["estimate"]
    # The document handed out is a copy: changing it changes nothing kept.
    doc["intervals"].clear()
    assert len(r.to_dict()["intervals"]) == 6


def test_warnings_go_through_the_warnings_module_and_stay_in_the_result(db):
    args = ["--lat", "43.5", "--lon", "-100.5", "--area", "90000", "--criterion", "3"]
    with pytest.warns(kelvor.KelvorWarning, match="outside the stations' range"):
        r = kelvor.estimate(db, lat=43.5, lon=-100.5, area=90000, criterion=3)
    assert any("outside the stations' range" in w for w in r.warnings)
    assert r.to_dict() == cli_json(*args)
    assert r.warnings == r.to_dict()["warnings"]


def test_a_stop_raises_with_the_command_lines_message(db, tmp_path):
    kwargs, args = CASES["dms strings, criterion 2"]
    third = int(kelvor.estimate(db, **kwargs).pool["station"][2])
    folder = zero_record_data(tmp_path / "data", db._db.row_of(third))
    broken = kelvor.load_database(folder)
    with pytest.raises(kelvor.CovarianceError) as caught:
        kelvor.estimate(broken, **kwargs)
    assert caught.value.code == "covariance" and caught.value.stage == "covariance"
    done = run_cli("estimate", "--data", str(folder), *args, check=False)
    assert done.returncode == 1
    assert done.stderr.strip() == "kelvor: error: " + caught.value.message


# (keywords, exception class, code); each also refused by the command line.
BAD = {
    "latitude beyond 90": (dict(lat=91.0, lon=-101.0, area=10.0), kelvor.PositionError, "position"),
    "minutes of 75": (dict(lat="43:75:00", lon=-101.0, area=10.0), kelvor.PositionError, "position"),
    "positive longitude (east)": (dict(lat=43.2, lon=101.1, area=10.0), kelvor.PositionError, "position"),
    "area not a number": (dict(lat=43.2, lon=-101.1, area="ten"), kelvor.OptionsError, "options"),
    "area below zero": (dict(lat=43.2, lon=-101.1, area=-5.0), kelvor.OptionsError, "options"),
    "shape without slope": (dict(lat=43.2, lon=-101.1, area=10.0, shape=2.0), kelvor.OptionsError, "options"),
    "criterion 2 without shape": (dict(lat=43.2, lon=-101.1, area=10.0, criterion=2), kelvor.OptionsError,
                                  "options"),
    "pool of 60": (dict(lat=43.2, lon=-101.1, area=10.0, stations=60), kelvor.OptionsError, "options"),
    "criterion 4": (dict(lat=43.2, lon=-101.1, area=10.0, criterion=4), kelvor.OptionsError, "options"),
    "level of 100": (dict(lat=43.2, lon=-101.1, area=10.0, levels=[100]), kelvor.OptionsError, "options"),
    # Values the defaults once stood in for, silently.
    "pool of 0": (dict(lat=43.2, lon=-101.1, area=10.0, stations=0), kelvor.OptionsError, "options"),
    "pool of -30": (dict(lat=43.2, lon=-101.1, area=10.0, stations=-30), kelvor.OptionsError, "options"),
    "pool of 30.5": (dict(lat=43.2, lon=-101.1, area=10.0, stations=30.5), kelvor.OptionsError, "options"),
    "pool as a list": (dict(lat=43.2, lon=-101.1, area=10.0, stations=[30]), kelvor.OptionsError, "options"),
    "criterion 0": (dict(lat=43.2, lon=-101.1, area=10.0, criterion=0), kelvor.OptionsError, "options"),
    "criterion -1": (dict(lat=43.2, lon=-101.1, area=10.0, criterion=-1), kelvor.OptionsError, "options"),
    "no levels": (dict(lat=43.2, lon=-101.1, area=10.0, levels=[]), kelvor.OptionsError, "options"),
    "a level twice": (dict(lat=43.2, lon=-101.1, area=10.0, levels=[50, 90, 50]), kelvor.OptionsError, "options"),
    "a level as text": (dict(lat=43.2, lon=-101.1, area=10.0, levels="90"), kelvor.OptionsError, "options"),
    "a NUL in the id": (dict(lat=43.2, lon=-101.1, area=10.0, id="TALLOW\0CREEK"), kelvor.OptionsError, "options"),
    "area as a list": (dict(lat=43.2, lon=-101.1, area=[10.0, 20.0]), kelvor.OptionsError, "options"),
    "slope as a list": (dict(lat=43.2, lon=-101.1, area=10.0, shape=2.0, slope=[1, 2]), kelvor.OptionsError,
                        "options"),
}


@pytest.mark.parametrize("name", BAD)
def test_refusals_carry_their_code(db, name):
    kwargs, cls, code = BAD[name]
    with pytest.raises(cls) as caught:
        kelvor.estimate(db, **kwargs)
    assert isinstance(caught.value, kelvor.KelvorError) and isinstance(caught.value, ValueError)
    assert caught.value.code == code and caught.value.message


@pytest.mark.parametrize("kwargs, says", [
    (dict(include=[1234567]), "station 1234567 is not in the database and cannot be included"),
    (dict(include=[6105900], exclude=[6105900]), "station 6105900 is both included and excluded"),
    (dict(include="the first 31 stations"), "31 stations are included, more than the pool of 30"),
])
def test_a_bad_inclusion_is_refused_as_the_command_line_refuses_it(db, kwargs, says):
    site = dict(lat=43.2, lon=-101.1, area=10.0)
    if kwargs["include"] == "the first 31 stations":
        kwargs = dict(include=db.stations["station"].head(31).tolist())
    with pytest.raises(kelvor.SelectionError) as caught:
        kelvor.estimate(db, **site, **kwargs)
    assert caught.value.code == "selection" and says in caught.value.message
    args = ["--lat", "43.2", "--lon", "-101.1", "--area", "10.0"]
    for name in ("include", "exclude"):
        if name in kwargs:
            args += ["--" + name, ",".join(str(s) for s in kwargs[name])]
    done = run_cli("estimate", *args, check=False)
    assert done.returncode == 2 and caught.value.message in done.stderr


def test_loading_refusals_carry_their_code(tmp_path):
    with pytest.raises(kelvor.DataError) as caught:
        kelvor.load_database(tmp_path / "nowhere")
    assert caught.value.code == "data" and "nowhere" in caught.value.message
    (tmp_path / "mv664.dat").write_text("not a station file\n")
    with pytest.raises(kelvor.DataError):
        kelvor.load_database(tmp_path)
    # A station file cut to 600 records beside the whole matrix: not one pair.
    mixed = tmp_path / "mixed"
    mixed.mkdir()
    source = pathlib.Path(__file__).resolve().parents[2] / "data"
    (mixed / "mv664.dat").write_text("".join((source / "mv664.dat").read_text().splitlines(True)[:601]))
    (mixed / "rec664.txt").write_text((source / "rec664.txt").read_text())
    with pytest.raises(kelvor.DataError) as caught:
        kelvor.load_database(mixed)
    assert "not one pair" in caught.value.message
    with pytest.raises(kelvor.UnitsError) as caught:
        kelvor.load_database(units="imperial")
    assert caught.value.code == "units"
    with pytest.raises(kelvor.OptionsError):
        kelvor.estimate(kelvor.load_database(), lat=43.2, lon=-101.1, area=10.0, regressors="some")


GAGED = {
    "at a gage": (dict(gage=6105900), ["--gage", "6105900"]),
    "at a gage, independent weights, own area": (
        dict(gage=6105900, area=30.0, weighting="independent", id="AT GAGE"),
        ["--gage", "6105900", "--area", "30.0", "--weighting", "independent", "--id", "AT GAGE"]),
    "at a gage, the regional skew's MSE given": (
        dict(gage=6105900, regional_skew_mse=0.1), ["--gage", "6105900", "--regional-skew-mse", "0.1"]),
    "at a gage, station skews alone": (
        dict(gage=6105900, regional_skew_mse=math.inf), ["--gage", "6105900", "--regional-skew-mse", "inf"]),
    "near a gage, the old rule": (
        dict(near_gage=6105900, lat=44.8, lon=-103.9, area=25.0, transfer_rule="area-ratio"),
        ["--near-gage", "6105900", "--lat", "44.8", "--lon", "-103.9", "--area", "25.0", "--transfer-rule", "area-ratio"]),
    "near a gage, a weight given": (
        dict(near_gage=6105900, lat=44.8, lon=-103.9, area=25.0, transfer_weight=0.7),
        ["--near-gage", "6105900", "--lat", "44.8", "--lon", "-103.9", "--area", "25.0", "--transfer-weight", "0.7"]),
    "near a gage": (dict(near_gage=6105900, lat=44.8, lon=-103.9, area=25.0),
                    ["--near-gage", "6105900", "--lat", "44.8", "--lon", "-103.9", "--area", "25.0"]),
}


@pytest.mark.parametrize("name", GAGED)
@pytest.mark.filterwarnings("ignore::kelvor.KelvorWarning")
def test_gaged_sites_match_the_command_line(db, name):
    kwargs, args = GAGED[name]
    result = kelvor.estimate(db, **kwargs)
    doc = cli_json(*args)
    assert result.to_dict() == doc
    assert result.id == doc["id"]
    iv = result.intervals
    column = "weighted" if "gage" in kwargs else "transferred"
    assert iv[column].notna().all() and len(iv) == 6


@pytest.mark.filterwarnings("ignore::kelvor.KelvorWarning")
def test_the_regional_skews_mse_moves_the_at_site_variance_and_bad_ones_are_refused(db):
    var = {m: kelvor.estimate(db, gage=6105900, regional_skew_mse=m).intervals["at_site_var"]
           for m in (0.0, 0.1, None, math.inf)}
    # A better known regional skew leaves less error in the weighted skew;
    # the default (derived, 0.303 here) lies between 0.1 and station skews alone.
    assert (var[0.0] < var[0.1]).all() and (var[0.1] < var[None]).all() and (var[None] < var[math.inf]).all()
    for bad in (-0.1, math.nan):
        with pytest.raises(kelvor.OptionsError) as caught:
            kelvor.estimate(db, gage=6105900, regional_skew_mse=bad)
        assert "regional_skew_mse" in caught.value.message
    assert run_cli("estimate", "--gage", "6105900", "--regional-skew-mse", "-0.1", check=False).returncode == 2


@pytest.mark.filterwarnings("ignore::kelvor.KelvorWarning")
def test_help_states_the_gage_defaults_the_engine_uses(db):
    doc = kelvor.estimate.__doc__
    assert '(default "independent")' in doc and '(default "same")' in doc
    default = kelvor.estimate(db, gage=6105900).intervals
    for name, value in (("weighting", "independent"), ("variables", "same")):
        assert default.equals(kelvor.estimate(db, gage=6105900, **{name: value}).intervals), name


def test_an_unknown_gage_is_refused(db):
    with pytest.raises(kelvor.OptionsError) as caught:
        kelvor.estimate(db, gage=1234)
    done = run_cli("estimate", "--gage", "1234", check=False)
    assert done.returncode == 2
    assert done.stderr.strip() == "kelvor: error: " + caught.value.message


def test_a_warnings_code_reaches_python(db):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = kelvor.estimate(db, lat=43.5, lon=-100.5, area=90000, criterion=3)
    issued = [w.message for w in caught if issubclass(w.category, kelvor.KelvorWarning)]
    assert [str(w) for w in issued] == r.warnings
    assert [w.code for w in issued] == r.warning_codes
    # The site's area outside the stations' range, then each interval outside the pool's.
    assert r.warning_codes == ["outside_range"] * 7
    assert "outside the stations' range" in issued[0].message


def test_the_error_class_follows_the_code_not_the_message(db):
    # A refused area whose text names the latitude's column is still the area's fault.
    with pytest.raises(kelvor.OptionsError) as caught:
        kelvor.estimate(db, lat=43.2, lon=-101.1, area='column "lat"')
    assert caught.value.code == "options" and 'column "area"' in caught.value.message
    with pytest.raises(kelvor.PositionError):
        kelvor.estimate(db, lat='column "area"', lon=-101.1, area=10.0)


def test_the_docstrings_state_the_engines_defaults():
    # "name: ... (default X)" in estimate's arguments, against the engine's own defaults.
    doc = " ".join(kelvor.estimate.__doc__.split())
    stated = {}
    for name in ("stations", "criterion", "levels", "variables", "weighting"):
        match = re.search(rf"\b{name}: [^:]*?\(default ([^)]*)\)", doc)
        assert match, name
        stated[name] = match.group(1)
    assert stated["stations"] == str(_kelvor.DEFAULT_STATIONS)
    assert stated["criterion"] == str(_kelvor.DEFAULT_CRITERION)
    assert [float(v) for v in stated["levels"].split(",")] == list(_kelvor.DEFAULT_LEVELS)
    assert stated["variables"] == f'"{_kelvor.DEFAULT_VARIABLES}"'
    assert stated["weighting"] == f'"{_kelvor.DEFAULT_WEIGHTING}"'
    # The pool bounds the docstring and the refusal state are the engine's.
    bounds = re.search(r"\bstations: pool size, (\d+) to (\d+)", doc)
    assert bounds and (int(bounds[1]), int(bounds[2])) == (_kelvor.MIN_STATIONS, _kelvor.MAX_STATIONS)
    with pytest.raises(kelvor.OptionsError, match=f"between {_kelvor.MIN_STATIONS} and {_kelvor.MAX_STATIONS} "):
        kelvor.estimate(kelvor.load_database(), lat=43.2, lon=-101.1, area=10.0, stations=-1)


def test_result_diagnostics_are_the_command_lines(db, tmp_path):
    r = kelvor.estimate(db, lat="43:12:30", lon="-101:05:00", area=125.5, shape=2.75, slope=12.5)
    path = tmp_path / "d.csv"
    run_cli("estimate", "--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5", "--shape", "2.75",
            "--slope", "12.5", "--diagnostics", str(path))
    expected = pd.read_csv(path, dtype={"T": "int16", "rank": "int16", "station": "int64"})
    expected["influential"] = expected["influential"].astype(bool)
    got = r.diagnostics
    pd.testing.assert_frame_equal(got, expected, check_exact=True)
    assert len(got) == 6 * 30 and got["influential"].any() and not got["influential"].all()
    assert got.groupby("T")["station"].apply(list).map(lambda s: s == r.pool["station"].tolist()).all()


def test_a_database_beyond_700_stations(tmp_path):
    """900 generated stations load whole; an estimate beside one of the last
    pools stations past the 700th and is the document the command line
    writes on the same folder."""
    gen = pathlib.Path(kelvor_program()).parent / "gen_morva_data"
    subprocess.run([str(gen), str(tmp_path), "--stations", "900"], check=True, capture_output=True, timeout=60)
    big = kelvor.load_database(tmp_path)
    assert len(big) == 900 and len(big.stations) == 900
    st = big.stations.iloc[849]
    kwargs = dict(lat=float(st["lat"]) + 0.01, lon=float(st["lon"]) + 0.01, area=float(st["area_sqmi"]) * 1.3,
                  shape=float(st["shape"]), slope=float(st["slope_ftmi"]), stations=50, criterion=2)
    r = kelvor.estimate(big, **kwargs)
    rows = [big._db.row_of(int(s)) for s in r.pool["station"]]
    assert len(rows) == 50 and max(rows) > 700
    args = ["--lat", repr(kwargs["lat"]), "--lon", repr(kwargs["lon"]), "--area", repr(kwargs["area"]),
            "--shape", repr(kwargs["shape"]), "--slope", repr(kwargs["slope"]), "--stations", "50",
            "--criterion", "2", "--data", str(tmp_path), "--no-cache"]
    assert r.to_dict() == cli_json(*args)
