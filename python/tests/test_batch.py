"""Many sites: kelvor.batch gives the rows of `kelvor batch`, keeps a bad row
as a row, and gives the same answers on any number of threads."""
from __future__ import annotations

import csv
import io
import re
import warnings

import pandas as pd
import pytest

import kelvor
from conftest import ROOT, run_cli

SITES = ROOT / "examples" / "sites.csv"


def cli_batch(path, *args) -> tuple[str, pd.DataFrame]:
    done = run_cli("batch", str(path), *args, check=False)
    assert done.returncode in (0, 1), done.stderr
    return done.stdout, kelvor.read_batch_csv(io.StringIO(done.stdout))


def quiet_batch(*args, **kwargs) -> pd.DataFrame:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvor.KelvorWarning)
        return kelvor.batch(*args, **kwargs)


def test_example_sites_match_the_command_line(db):
    text, expected = cli_batch(SITES)
    # The cells exactly as the file holds them, and the file read as numbers.
    as_text = pd.read_csv(SITES, dtype=str, keep_default_na=False)
    as_numbers = pd.read_csv(SITES)
    for sites in (as_text, as_numbers):
        got = quiet_batch(db, sites, threads=2)
        assert got.columns.tolist() == next(csv.reader(io.StringIO(text)))
        pd.testing.assert_frame_equal(got, expected, check_exact=True)
    # The metric row was served in metric units, the English ones in English.
    assert expected["error"].eq("").all() and len(expected) == 6 * len(as_text)


@pytest.mark.filterwarnings("ignore::kelvor.KelvorWarning")
def test_gaged_rows_match_the_command_line(db):
    path = ROOT / "examples" / "gages.csv"
    _, expected = cli_batch(path)
    for sites in (pd.read_csv(path, dtype=str, keep_default_na=False), pd.read_csv(path)):
        got = kelvor.batch(db, sites)
        pd.testing.assert_frame_equal(got, expected, check_exact=True)
    assert "weighted" in expected and expected["error"].eq("").all()


def test_the_stations_own_sites_match_the_command_line(db, tmp_path):
    st = db.stations
    sites = pd.DataFrame({"id": st["station"], "lat": st["lat"], "lon": st["lon"], "area": st["area_sqmi"],
                          "shape": st["shape"], "slope": st["slope_ftmi"]})
    path = tmp_path / "stations_sites.csv"
    sites.to_csv(path, index=False)
    _, expected = cli_batch(path, "--threads", "4", "--stations", "25", "--criterion", "2")
    got = quiet_batch(db, sites, threads=4, stations=25, criterion=2)
    assert len(got) == 6 * 664
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


BAD_ROWS = pd.DataFrame([
    dict(id="good", lat="43:12:30", lon="-101:05:00", area="125.5", shape="2.75", slope="12.5", criterion=""),
    dict(id="latitude", lat="93.5", lon="-101.1", area="10", shape="", slope="", criterion=""),
    dict(id="east", lat="43.5", lon="101.1", area="10", shape="", slope="", criterion=""),
    dict(id="no area", lat="43.5", lon="-101.1", area="", shape="", slope="", criterion=""),
    dict(id="shape alone", lat="43.5", lon="-101.1", area="10", shape="2.0", slope="", criterion=""),
    dict(id="criterion 2 bare", lat="43.5", lon="-101.1", area="10", shape="", slope="", criterion="2"),
    dict(id="criterion 7", lat="43.5", lon="-101.1", area="10", shape="", slope="", criterion="7"),
    dict(id="also good", lat="44.0", lon="-102.0", area="55", shape="", slope="", criterion=""),
])


def without_place(message: str) -> str:
    # "FILE, line N[, column C]: " or "row N[, column C]: " before the message.
    return re.sub(r"^(.*?, line \d+|row \d+)(, column \"?\w+\"?)?: ", "", message)


def test_a_bad_row_stays_a_row_with_the_command_lines_reason(db, tmp_path):
    path = tmp_path / "bad.csv"
    BAD_ROWS.to_csv(path, index=False)
    _, expected = cli_batch(path)
    with pytest.warns(kelvor.KelvorWarning, match="6 of 8 sites failed"):
        got = kelvor.batch(db, BAD_ROWS)
    assert got["id"].tolist() == expected["id"].tolist()
    assert got["id"].tolist() == ["good"] * 6 + BAD_ROWS["id"][1:7].tolist() + ["also good"] * 6
    failed = got[got["error"] != ""]
    assert failed["T"].isna().all() and failed["estimate"].isna().all()
    assert [without_place(e) for e in failed["error"]] == \
        [without_place(e) for e in expected.loc[expected["error"] != "", "error"]]
    assert failed["error"].str.match(r"row \d+").all()
    good = got["error"] == ""
    pd.testing.assert_frame_equal(got[good].drop(columns="warning"), expected[good].drop(columns="warning"))


def test_rows_as_mappings_and_the_index_as_id(db):
    rows = [dict(lat=43.2, lon=-101.1, area=125.5), dict(lat=44.0, lon=-102.0, area=55.0)]
    by_rows = quiet_batch(db, rows)
    assert by_rows["id"].tolist() == ["0"] * 6 + ["1"] * 6
    frame = pd.DataFrame(rows, index=["north", "south"])
    by_frame = quiet_batch(db, frame)
    assert by_frame["id"].tolist() == ["north"] * 6 + ["south"] * 6
    assert by_frame["estimate"].tolist() == by_rows["estimate"].tolist()
    with pytest.raises(kelvor.OptionsError, match='^the sites table: no column "area"'):
        kelvor.batch(db, frame.drop(columns="area"))


def test_threads_do_not_change_the_answers(db):
    st = db.stations.head(150)
    sites = pd.DataFrame({"id": st["station"], "lat": st["lat"], "lon": st["lon"], "area": st["area_sqmi"]})
    one = quiet_batch(db, sites, threads=1)
    pd.testing.assert_frame_equal(quiet_batch(db, sites, threads=3), one, check_exact=True)
    pd.testing.assert_frame_equal(quiet_batch(db, sites), one, check_exact=True)


def test_chunks_are_the_one_frame_cut_by_sites(db):
    sites = BAD_ROWS
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        whole = kelvor.batch(db, sites, threads=2)
        chunks = list(kelvor.batch(db, sites, threads=2, chunksize=3))
    # Three sites a chunk: good (6 rows) and two failed, three failed, one failed and also good (6).
    assert [len(c) for c in chunks] == [8, 3, 7]
    pd.testing.assert_frame_equal(pd.concat(chunks, ignore_index=True), whole, check_exact=True)
    # Each form warns once, with the batch's code.
    codes = [w.message.code for w in caught if issubclass(w.category, kelvor.KelvorWarning)]
    assert codes.count("failed") == 2
    with pytest.raises(kelvor.OptionsError):
        next(kelvor.batch(db, sites, chunksize=0))


def test_the_frame_is_in_compact_dtypes(db):
    got = quiet_batch(db, BAD_ROWS)
    dtypes = {c: str(t) for c, t in got.dtypes.items()}
    assert dtypes["estimate"] == "float32" and dtypes["lower90"] == "float32"
    assert dtypes["T"] == "Int16" and dtypes["outside_extent"] == "boolean"
    assert dtypes["id"] == "object" and dtypes["error"] == "object"
    assert got.columns.tolist() == kelvor.batch_columns().columns.tolist()
    assert got.dtypes.equals(kelvor.batch_columns().dtypes)


def test_an_include_column_forces_stations_into_each_rows_pool(db, tmp_path):
    base = dict(lat=43.2, lon=-101.1, area=125.5, shape=2.75, slope=12.5)
    text_cells = ["", "6105900;6111800", "6105900", "1234567"]
    path = tmp_path / "include.csv"
    pd.DataFrame([dict(id=f"s{k}", include=c, **base) for k, c in enumerate(text_cells)]).to_csv(path, index=False)
    _, expected = cli_batch(path, "--include", "6218000")
    # The same cells from Python as lists, a number and text; an empty cell takes the keyword's list.
    python_cells = [None, [6105900, 6111800], 6105900, "1234567"]
    sites = pd.DataFrame([dict(id=f"s{k}", include=c, **base) for k, c in enumerate(python_cells)])
    got = quiet_batch(db, sites, include=[6218000])
    pd.testing.assert_frame_equal(got.drop(columns="error"), expected.drop(columns="error"), check_exact=True)
    assert [without_place(e) for e in got["error"]] == [without_place(e) for e in expected["error"]]
    errors = got.groupby("id")["error"].first()
    assert errors["s0"] == errors["s1"] == errors["s2"] == ""
    assert "station 1234567 is not in the database and cannot be included" in errors["s3"]
    # Forcing stations in changes the estimate (a different pool).
    est = got[got["T"] == 100].set_index("id")["estimate"]
    assert est["s0"] != est["s1"] and est["s1"] != est["s2"]
