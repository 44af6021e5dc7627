"""kelvor.cv gives the summary and residuals `kelvor cv` writes."""
from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

import kelvor
from conftest import run_cli

GRID = dict(criteria=[1, 3], stations=[25], regressors=["area"], variables=["stepwise"])


@pytest.fixture(scope="module")
def both(db, tmp_path_factory):
    folder = tmp_path_factory.mktemp("cv")
    run_cli("cv", "--criteria", "1,3", "--stations", "25", "--regressors", "area", "--variables", "stepwise",
            "-o", str(folder / "summary.csv"), "--residuals", str(folder / "residuals.csv"))
    cli = (pd.read_csv(folder / "summary.csv", keep_default_na=False, na_values={"delta_best": [""], "se_delta": [""]}),
           pd.read_csv(folder / "residuals.csv", keep_default_na=False, na_values=[""]))
    return kelvor.cv(db, **GRID, threads=2), cli


def test_summary_equals_the_command_lines(both):
    got, (summary, _) = both
    s = got.summary
    assert got.n_stations == 664 and len(s) == len(summary) == 2 * 7
    assert set(s.columns) <= set(summary.columns)  # all but the truth of generated data
    assert s["T"].tolist() == [0 if t == "all" else int(t) for t in summary["T"]]
    for c in ("criterion", "stations", "n_estimated", "n_failed", "n_common"):
        assert s[c].tolist() == summary[c].tolist(), c
    for c in ("regressors", "variables"):
        assert s[c].tolist() == summary[c].tolist(), c
    for c in ("best", "recommended", "within_noise"):
        assert s[c].tolist() == [v == "yes" for v in summary[c]], c
    # The command line writes 9 significant digits of the same doubles.
    for c in ("rmse_log", "bias_log", "rmse_percent", "mean_percent_error", "inside90", "inside_net67",
              "mean_at_site_sampling_variance", "net_rmse_log", "rmse_common_log", "delta_best", "se_delta"):
        assert np.allclose(s[c], summary[c].astype(float), rtol=1e-8, atol=0, equal_nan=True), c


def test_residuals_equal_the_command_lines(both):
    got, (_, residuals) = both
    r = got.residuals
    assert len(r) == len(residuals) == 664 * 2 * 6
    assert r["station"].tolist() == residuals["station"].tolist()
    assert r["error"].tolist() == residuals["error"].fillna("").tolist()
    # 32-bit reals written with 9 digits come back exactly.
    for c in ("at_site_log", "predicted_log", "residual", "var_prediction", "lower90", "upper50"):
        assert np.array_equal(r[c].astype(np.float32), residuals[c].astype(np.float32), equal_nan=True), c
    for c in ("inside90", "inside67", "curve_falls"):
        assert r[c].tolist() == (residuals[c].fillna(0) == 1).tolist(), c


def test_a_wrong_grid_is_refused(db):
    with pytest.raises(kelvor.OptionsError):
        kelvor.cv(db, stations=[60])
    with pytest.raises(kelvor.OptionsError):
        kelvor.cv(db, regressors=["most"])
    with pytest.raises(kelvor.OptionsError):
        kelvor.cv(db, variables=["some"])
