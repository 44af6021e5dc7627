"""The transfer near a gage judged by pairs of stations on one stream:
estimate(), batch() and cv() with ``pairs`` give the command line's
verdicts and files."""
from __future__ import annotations

import io

import pandas as pd
import pytest

import kelvor
from conftest import cli_json, run_cli

# Stations of the bundled data close together and alike in size, so that the
# transfer applies between them.
PAIRS = pd.DataFrame({"upstream": [11510200, 7134200, 10528000, 6135400],
                      "downstream": [11598100, 7139900, 10549400, 6223900]})
UP = dict(lat="44:38:00", lon="-104:47:30", area=105)
UP_ARGS = ["--lat", "44:38:00", "--lon", "-104:47:30", "--area", "105"]
SITES = pd.DataFrame({"id": ["at", "UP", "UP25"], "gage": [6135400, None, None],
                      "near_gage": [None, 6135400, 6135400], "lat": [None, "44:38:00", "44:38:00"],
                      "lon": [None, "-104:47:30", "-104:47:30"], "area": [None, 105, 105],
                      "stations": [None, None, 25]})


@pytest.fixture()
def pairs_file(tmp_path):
    path = tmp_path / "pairs.csv"
    PAIRS.to_csv(path, index=False)
    return path


def test_estimate_gives_the_command_lines_verdict(db, pairs_file):
    expected = cli_json("--near-gage", "6135400", *UP_ARGS, "--transfer-weight", "0.3", "--pairs", str(pairs_file))
    for pairs in (pairs_file, str(pairs_file), PAIRS):
        r = kelvor.estimate(db, **UP, near_gage=6135400, transfer_weight=0.3, pairs=pairs)
        assert r.to_dict() == expected
        assert r.pairs_verdict == expected["near_gage"]["pairs"] != ""
    assert kelvor.estimate(db, **UP, near_gage=6135400).pairs_verdict is None


def test_batch_lists_each_sets_verdict_as_the_command_line_prints_them(db, pairs_file, tmp_path):
    sites = tmp_path / "sites.csv"
    SITES.astype({"gage": "Int64", "near_gage": "Int64", "stations": "Int64"}).to_csv(sites, index=False)
    done = run_cli("batch", str(sites), "--pairs", str(pairs_file), "-o", str(tmp_path / "out.csv"))
    printed = [line.removeprefix("kelvor: near-gage rows: ") for line in done.stderr.splitlines()]
    out = kelvor.batch(db, SITES, threads=2, pairs=PAIRS)
    assert out.attrs["pairs"] == printed and len(printed) == 2
    # In chunks, each chunk lists its own rows' verdicts.
    assert [f.attrs.get("pairs") for f in kelvor.batch(db, SITES, chunksize=2, pairs=PAIRS)] == [printed[:1],
                                                                                                 printed[1:]]
    assert "pairs" not in kelvor.batch(db, SITES, threads=2).attrs


def test_cv_gives_the_command_lines_pairs_files(db, pairs_file, tmp_path):
    summary, rows = tmp_path / "s.csv", tmp_path / "r.csv"
    run_cli("cv", "--data", str(kelvor.bundled_data_path()), "--pairs", str(pairs_file), "--stations", "25",
            "--regional-skew-mse", "0.2", "--transfer-weight", "0.8", "--weighting", "covariance",
            "-o", str(summary), "--residuals", str(rows))
    got = kelvor.cv(db, pairs=PAIRS, stations=[25], regional_skew_mse=0.2, transfer_weight=0.8,
                    weighting="covariance", threads=2)
    assert isinstance(got, kelvor.PairsResult)

    def as_text(frame: pd.DataFrame) -> str:
        out = io.StringIO()
        frame.to_csv(out, index=False, float_format="%.9g")
        return out.getvalue()

    expected_summary = pd.read_csv(summary, keep_default_na=False, na_values=[""])
    expected_summary["T"] = expected_summary["T"].replace("all", "0").astype("int16")
    assert as_text(got.summary) == as_text(expected_summary)
    expected_rows = pd.read_csv(rows, keep_default_na=False, na_values=[""], dtype={"error": str})
    expected_rows["applied"] = expected_rows["applied"].astype(bool)
    expected_rows["error"] = expected_rows["error"].fillna("")
    assert as_text(got.rows) == as_text(expected_rows)
    assert got.verdict.startswith("pairs: ") and len(got.rows) == 4 * 2 * 6


@pytest.mark.parametrize("call,says", [
    (lambda db: kelvor.estimate(db, **UP, pairs=PAIRS), "only with near_gage"),
    (lambda db: kelvor.estimate(db, **UP, near_gage=6135400,
                                pairs=pd.DataFrame({"upstream": [6105900], "downstream": [1234567]})),
     "1234567 is not in the database"),
    (lambda db: kelvor.estimate(db, **UP, near_gage=6135400, pairs=42), "file's name or a DataFrame"),
    (lambda db: kelvor.batch(db, SITES.drop(columns="near_gage"), pairs=PAIRS), "only with a near_gage column"),
    (lambda db: kelvor.cv(db, pairs=PAIRS, stations=[20, 30]), "one criterion, pool size"),
    (lambda db: kelvor.cv(db, criteria=[1], stations=[30], transfer_rule="area-ratio"), "only with pairs"),
    (lambda db: kelvor.cv(db, pairs=PAIRS, transfer_weight=2), "transfer_weight"),
])
def test_bad_pairs_are_refused_with_the_options_code(db, call, says):
    with pytest.raises(kelvor.OptionsError, match=says):
        call(db)
