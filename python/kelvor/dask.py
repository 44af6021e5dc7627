"""Batches over a Dask DataFrame: a statewide or national list of points.

:func:`batch` maps :func:`kelvor.batch` over the partitions of a Dask
DataFrame of sites. Each worker process loads the station database once (on
the first partition it gets) and keeps it for the next ones; the database
folder must be readable on every worker (a shared file system, or the same
path on every machine).

>>> import dask.dataframe as dd, pandas as pd, kelvor.dask  # doctest: +SKIP
>>> sites = dd.from_pandas(pd.read_csv("sites.csv"), npartitions=64)  # doctest: +SKIP
>>> peaks = kelvor.dask.batch(sites, "/shared/kelvor/data", threads=1).compute()  # doctest: +SKIP
"""
from __future__ import annotations

import functools
import os
import threading
from typing import Any

import dask.dataframe as dd
import pandas as pd

from . import _core

__all__ = ["batch"]

_lock = threading.Lock()
_loads: dict[tuple[str, str], int] = {}


@functools.lru_cache(maxsize=8)
def _database(path: str, units: str) -> _core.Database:
    with _lock:
        _loads[(path, units)] = _loads.get((path, units), 0) + 1
    return _core.load_database(path, units)


def loads() -> dict[tuple[str, str], int]:
    """How often this process has loaded each (folder, units) database."""
    with _lock:
        return dict(_loads)


def _partition(sites: pd.DataFrame, path: str, units: str, exclude: tuple[int, ...],
               threads: int | None, options: dict[str, Any]) -> pd.DataFrame:
    db = _database(path, units)
    if exclude:
        db = db.without(exclude)
    return _core.batch(db, sites, threads=threads, **options).reset_index(drop=True)


def batch(sites: dd.DataFrame, data_path: str | os.PathLike[str] | None = None, *, units: str = "english",
          threads: int | None = 1, exclude: tuple[int, ...] | list[int] = (), **options: Any) -> dd.DataFrame:
    """Estimates every site of a Dask DataFrame, partition by partition.

    Args:
        sites: the sites, with the columns :func:`kelvor.batch` reads.
        data_path: the database folder as the workers see it; None for the
            bundled data.
        units: the database's units ("english" or "metric").
        threads: engine threads per partition. The default 1 suits a cluster
            whose workers each run one task per core; None takes every core.
        exclude: station numbers to leave out of the database.
        **options: stations, criterion, area_only, levels, regressors,
            variables, weighting, regional_skew_mse, transfer_rule, transfer_weight, include, as for
            :func:`kelvor.batch`.

    Returns:
        A lazy DataFrame with the columns of :func:`kelvor.batch`, one row per
        site and T, partitions in the order of ``sites``; a bad row is a row
        with ``error`` set, as in a local batch.
    """
    unknown = set(options) - {"stations", "criterion", "area_only", "levels", "regressors", "variables", "weighting",
                              "regional_skew_mse", "transfer_rule", "transfer_weight", "include"}
    if unknown:
        raise TypeError("kelvor.dask.batch() got unknown options: " + ", ".join(sorted(unknown)))
    path = _core.bundled_data_path() if data_path is None else os.path.abspath(os.fspath(data_path))
    gaged = any(str(c).strip().lower() in ("gage", "near_gage") for c in sites.columns)
    meta = _core.batch_columns(options.get("levels"), gaged=gaged)
    return sites.map_partitions(_partition, path, str(units), tuple(_core._station_numbers(exclude)), threads,
                                dict(options), meta=meta, align_dataframes=False)
