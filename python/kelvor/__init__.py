"""kelvor: flood-peak estimates for ungaged stream sites in Morva.

The 2- to 100-year peaks of a site come from a region-of-influence GLS
regression over the gaged stations of a database; the numbers are those of
the ``kelvor`` command line, digit for digit.

>>> import kelvor
>>> db = kelvor.load_database()                      # the bundled stations
>>> r = kelvor.estimate(db, lat="43:12:30", lon="-101:05:00", area=125.5,
...                     shape=2.75, slope=12.5, id="TALLOW CREEK")
>>> r.intervals["T"].tolist()
[2, 5, 10, 25, 50, 100]

Many sites: :func:`batch` (a DataFrame in, a DataFrame out, on the engine's
threads); many machines: :func:`kelvor.dask.batch`.
"""
from __future__ import annotations

import sys as _sys


def _missing_requirement(what: str, error: ImportError) -> ImportError:
    # The usual cause is another python3 first on PATH (a pyenv or a virtual
    # environment) that has not Debian's pandas or the interpreter ABI the
    # module was built for: say so, where the user can act on it.
    return ImportError(
        f"kelvor cannot import {what} under {_sys.executable} ({error}). The package is built for "
        "Debian's /usr/bin/python3 with python3-pandas and python3-numpy: run it with /usr/bin/python3, "
        "or build it for this interpreter (docs/python.md)")


try:
    import numpy as _numpy  # noqa: F401
    import pandas as _pandas  # noqa: F401
except ImportError as _error:
    raise _missing_requirement(getattr(_error, "name", None) or "pandas", _error) from _error
try:
    from . import _kelvor
except ImportError as _error:
    raise _missing_requirement("its engine module kelvor._kelvor", _error) from _error
from ._core import (DEFAULT_CRITERION, DEFAULT_LEVELS, DEFAULT_STATIONS, RECURRENCE_INTERVALS, CvResult, PairsResult,
                    Database, Result, batch, batch_columns, bundled_data_path, cv, estimate, estimate_at_gage,
                    load_database, read_batch_csv, transfer_from_gage)
from .errors import (CovarianceError, DataError, FileError, FitError, KelvorError, KelvorWarning, OptionsError,
                     PositionError, SelectionError, SiteError, UnitsError)

__version__: str = _kelvor.__version__

__all__ = [
    "load_database", "Database", "estimate", "estimate_at_gage", "transfer_from_gage", "Result", "batch", "batch_columns", "read_batch_csv", "cv",
    "CvResult", "PairsResult", "bundled_data_path", "RECURRENCE_INTERVALS", "DEFAULT_STATIONS", "DEFAULT_CRITERION",
    "DEFAULT_LEVELS", "KelvorError", "OptionsError", "PositionError", "UnitsError", "SiteError", "DataError",
    "FileError", "SelectionError", "CovarianceError", "FitError", "KelvorWarning", "__version__",
]


def __getattr__(name: str):
    # kelvor.dask needs Dask; it is imported only when asked for.
    if name == "dask":
        import importlib
        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'kelvor' has no attribute {name!r}")
