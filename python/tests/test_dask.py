"""kelvor.dask.batch on a two-worker cluster on this machine equals the
local batch row for row, each worker loading the database once."""
from __future__ import annotations

import warnings

import pandas as pd
import pytest

import kelvor

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

TIME_LIMIT = 120  # seconds for the whole computation, cluster start included


def test_dask_batch_equals_the_local_batch(db, tmp_path):
    import kelvor.dask as kd

    st = db.stations.head(96)
    sites = pd.DataFrame({"id": st["station"].astype(str), "lat": st["lat"], "lon": st["lon"],
                          "area": st["area_sqmi"], "shape": st["shape"], "slope": st["slope_ftmi"]})
    sites.loc[5, "lat"] = 95.0  # a bad row stays a row on the cluster too
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvor.KelvorWarning)
        local = kelvor.batch(db, sites, threads=1, stations=25, exclude=[int(st["station"][0])])

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, local_directory=str(tmp_path), timeout=60,
                                  silence_logs=50) as cluster, distributed.Client(cluster, timeout=60) as client:
        ddf = dd.from_pandas(sites, npartitions=6)
        lazy = kd.batch(ddf, db.path, stations=25, exclude=[int(st["station"][0])])
        assert lazy.columns.tolist() == local.columns.tolist()
        remote = client.compute(lazy).result(timeout=TIME_LIMIT)
        loads = client.run(kd.loads)

    pd.testing.assert_frame_equal(remote.reset_index(drop=True), local, check_exact=True)
    assert remote["error"].ne("").sum() == 1
    assert len(loads) == 2
    for worker_loads in loads.values():
        assert all(n == 1 for n in worker_loads.values()), worker_loads
