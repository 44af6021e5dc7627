"""Databases, estimates, batches and cross-validation on the kelvor engine."""
from __future__ import annotations

import contextlib
import io
import math
import numbers
import os
import sys
import tempfile
import warnings
from typing import Any, Iterable, Iterator, Mapping, NamedTuple, Sequence

import numpy as np
import pandas as pd

from . import _kelvor
from .errors import KelvorWarning, OptionsError

__all__ = ["Database", "Result", "CvResult", "load_database", "estimate", "estimate_at_gage",
           "transfer_from_gage", "batch", "cv",
           "read_batch_csv", "bundled_data_path"]

RECURRENCE_INTERVALS: tuple[int, ...] = tuple(_kelvor.RECURRENCE_INTERVALS)
DEFAULT_STATIONS: int = _kelvor.DEFAULT_STATIONS
DEFAULT_CRITERION: int = _kelvor.DEFAULT_CRITERION
DEFAULT_LEVELS: tuple[float, ...] = tuple(_kelvor.DEFAULT_LEVELS)
DEFAULT_VARIABLES: str = _kelvor.DEFAULT_VARIABLES
DEFAULT_WEIGHTING: str = _kelvor.DEFAULT_WEIGHTING

# Sites handed to the engine at once: the text cells of a chunk live only
# while it runs, so a long table costs its results, not its cells twice.
_CELLS_PER_RUN = 65536

# The site columns a batch table may carry (names matched ignoring case).
SITE_COLUMNS = ("id", "lat", "lon", "area", "shape", "slope", "units", "stations", "criterion", "area_only",
                "gage", "near_gage", "include")
_WHOLE_SITE_COLUMNS = ("stations", "criterion", "area_only", "gage", "near_gage")


def bundled_data_path() -> str:
    """The folder of the station database that ships with the package.

    >>> import os, kelvor
    >>> os.path.isfile(os.path.join(kelvor.bundled_data_path(), "mv664.dat"))
    True
    """
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


class Database:
    """A station database, loaded once and shared by any number of estimates.

    It is immutable: Python threads may use one Database at once. Make one
    with :func:`load_database`.

    >>> import kelvor
    >>> db = kelvor.load_database()
    >>> len(db), db.units
    (664, 'english')
    >>> len(db.without([6105900]))
    663
    """

    __slots__ = ("_db", "_stations")

    def __init__(self, native: Any) -> None:
        self._db = native
        self._stations: pd.DataFrame | None = None

    def __len__(self) -> int:
        return len(self._db)

    def __repr__(self) -> str:
        left = f", {len(self.excluded)} left out" if self.excluded else ""
        return f"<kelvor.Database: {len(self)} stations, {self.units} units, {self.path!r}{left}>"

    @property
    def units(self) -> str:
        """"english" (mi2, ft/mi, ft3/s) or "metric" (km2, m/km, m3/s)."""
        return self._db.units

    @property
    def path(self) -> str:
        """The folder the database was read from."""
        return self._db.path

    @property
    def excluded(self) -> list[int]:
        """Station numbers left out with :meth:`without`."""
        return list(self._db.excluded)

    @property
    def stations(self) -> pd.DataFrame:
        """The station table in natural units, one row per station.

        The columns of ``kelvor export``: station, lat, lon (west negative),
        years, area_sqmi, map_in, p224_in, slope_ftmi, shape, q2 ... q100,
        c2, c25, c100 (area_km2, map_mm, p224_mm, slope_mkm and m3/s peaks in
        a metric database).

        >>> import kelvor
        >>> kelvor.load_database().stations.columns[:5].tolist()
        ['station', 'lat', 'lon', 'years', 'area_sqmi']
        """
        if self._stations is None:
            table = pd.DataFrame(self._db.stations_table())
            table["station"] = table["station"].round().astype("int64")
            self._stations = table
        return self._stations.copy()

    def without(self, stations: Iterable[int]) -> "Database":
        """The database as if the given stations had never been in its files.

        Stations it does not hold are ignored.

        >>> import kelvor
        >>> db = kelvor.load_database()
        >>> 6105900 in db.without([6105900]).stations["station"].values
        False
        """
        return Database(self._db.without(_station_numbers(stations)))


def load_database(path: str | os.PathLike[str] | None = None, units: str = "english") -> Database:
    """Reads the station database (mv664.dat and rec664.txt) of a folder.

    Args:
        path: the folder; None for the data set that ships with kelvor.
        units: "english" or "metric"; a metric database is converted on load.

    Raises:
        DataError: the folder holds no usable database.
        UnitsError: ``units`` is neither english nor metric.

    >>> import kelvor
    >>> db = kelvor.load_database(units="metric")
    >>> db.units
    'metric'
    """
    folder = bundled_data_path() if path is None else os.fspath(path)
    return Database(_kelvor.load(folder, str(units)))


# ---------------------------------------------------------------------------
# Values to the text the command line reads

def _cell(value: Any) -> str:
    """A value as the text cell the engine reads ("" for a missing one)."""
    if value is None or value is pd.NA or value is pd.NaT:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        v = float(value)
        if math.isnan(v):
            return ""
        # numpy's float32 prints its own shortest text; a float's repr is the
        # shortest text that reads back to the same double.
        return str(value) if type(value).__name__ == "float32" else repr(v)
    if isinstance(value, (tuple, list)) and 1 <= len(value) <= 3:
        return " ".join(_cell(v) for v in value)  # (degrees, minutes, seconds)
    raise TypeError(f"cannot read {value!r} as a site value")


def _number_cell(name: str, value: Any) -> str:
    """A value that is one number (not degrees, minutes and seconds) as its cell."""
    if isinstance(value, (tuple, list, dict, set)):
        raise OptionsError(f"{name}: {value!r} is not a number", stage="input")
    return _cell(value)


_POOL_SIZE_RULE = f"the pool size must be between {_kelvor.MIN_STATIONS} and {_kelvor.MAX_STATIONS} stations"


def _whole_option(name: str, value: Any, what: str) -> int:
    """A pool size or criterion as given: None is the default (0 to the engine);
    zero, a negative number, a fraction or anything else is refused, as the
    command line refuses it, rather than taken for the default."""
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise OptionsError(f"{name} must be a whole number, not {value!r}", stage="options")
    if int(value) <= 0:
        raise OptionsError(f"{what}, not {int(value)}", stage="options")
    return int(value)


def _levels(levels: Any) -> list[float]:
    """The limit levels as given: None is the default; an empty list, a level
    given twice or one that is no number is refused."""
    if levels is None:
        return []
    if isinstance(levels, (str, bytes)) or not hasattr(levels, "__iter__"):
        raise OptionsError(f"levels must be a list of percentages, not {levels!r}", stage="options")
    out: list[float] = []
    for v in levels:
        if isinstance(v, bool) or not isinstance(v, numbers.Real):
            raise OptionsError(f"a limit level must be a number, not {v!r}", stage="options")
        if float(v) in out:
            raise OptionsError(f"the limit level {float(v):g} is given twice", stage="options")
        out.append(float(v))
    if not out:
        raise OptionsError("levels is empty: give at least one level, or none for the default 90, 67, 50",
                           stage="options")
    return out


def _column_cells(series: pd.Series, whole: bool = False) -> list[str]:
    """The cells of a column as text; with `whole`, a float holding a whole
    number (pandas reads an integer column with gaps as floats) as that number."""
    if series.dtype.name == "float64":
        values = series.tolist()
        if whole:
            return ["" if v != v else str(int(v)) if v.is_integer() else repr(v) for v in values]
        return ["" if v != v else repr(v) for v in values]
    if pd.api.types.is_integer_dtype(series.dtype) and not pd.api.types.is_extension_array_dtype(series.dtype):
        return series.astype(str).tolist()
    cells = [_cell(v) for v in series.tolist()]
    if whole:
        cells = [c[:-2] if c.endswith(".0") and c[:-2].lstrip("-").isdigit() else c for c in cells]
    return cells


def _regressors_area_only(area_only: bool | None, regressors: str | None) -> bool:
    if regressors is None:
        return bool(area_only)
    if regressors not in ("all", "area"):
        raise OptionsError(f"regressors must be 'all' or 'area', not {regressors!r}", stage="options")
    if area_only is not None and bool(area_only) != (regressors == "area"):
        raise OptionsError("area_only and regressors disagree", stage="options")
    return regressors == "area"


def _station_numbers(stations: Iterable[Any]) -> list[int]:
    """Station numbers as whole numbers, matched exactly: a 32-bit real would
    round those above 2**24 (17000001 would also drop 17000000)."""
    out = []
    for s in stations:
        if isinstance(s, str):
            ok = s.strip().isdigit()
            n = int(s) if ok else 0
        else:
            try:
                n = int(s)
                ok = n == s
            except (TypeError, ValueError, OverflowError):
                n, ok = 0, False
        if not ok:
            raise OptionsError(f"{s!r} is not a station number (a whole number)", stage="options")
        out.append(n)
    return out


def _run(stations: int | None, criterion: int | None, area_only: bool | None, regressors: str | None,
         exclude: Iterable[int], levels: Sequence[float] | None, variables: str | None = None,
         weighting: str | None = None, regional_skew_mse: float | None = None,
         transfer_rule: str | None = None, transfer_weight: float | None = None,
         include: Iterable[int] = ()) -> Any:
    return _kelvor.RunDefaults(
        stations=_whole_option("stations", stations, _POOL_SIZE_RULE),
        criterion=_whole_option("criterion", criterion, "the selection criterion must be 1, 2 or 3"),
        area_only=_regressors_area_only(area_only, regressors),
        exclude=_station_numbers(exclude),
        levels=_levels(levels),
        variables="" if variables is None else str(variables),
        weighting="" if weighting is None else str(weighting),
        regional_skew_mse=None if regional_skew_mse is None else float(regional_skew_mse),
        transfer_rule="" if transfer_rule is None else str(transfer_rule),
        transfer_weight=None if transfer_weight is None else float(transfer_weight),
        include=_station_numbers(include))


@contextlib.contextmanager
def _pairs_file(pairs: Any) -> Iterator[str]:
    """The name of a pairs file for the engine's reader: the name given, or a
    DataFrame written to a private temporary folder for the call."""
    if pairs is None:
        yield ""
    elif isinstance(pairs, pd.DataFrame):
        with tempfile.TemporaryDirectory(prefix="kelvor-pairs-") as folder:
            path = os.path.join(folder, "pairs.csv")
            pairs.to_csv(path, index=False)
            yield path
    elif isinstance(pairs, (str, os.PathLike)):
        yield os.fspath(pairs)
    else:
        raise OptionsError("pairs is a CSV file's name or a DataFrame of pairs", stage="pairs")


def _warn(coded: Iterable[tuple[str, str]], stacklevel: int) -> None:
    for code, message in coded:
        warnings.warn(KelvorWarning(message, code=code), stacklevel=stacklevel + 1)


# ---------------------------------------------------------------------------
# Batch tables

# The dtype of each kind of column: texts as str objects, the engine's
# 32-bit reals as float32 (the digits the CSV prints give them back
# exactly), the gage figures computed in double as float64, small whole
# numbers (T, pool size, criterion) as Int16, station numbers as Int64, and
# flags as boolean; the nullable kinds are missing in a failed site's row.
_DTYPES = {"text": object, "small": "Int16", "station": "Int64", "flag": "boolean", "real32": "float32",
           "real64": "float64"}


def _column(kind: str, values: np.ndarray, mask: np.ndarray | None) -> Any:
    if kind == "small" or kind == "station":
        return pd.arrays.IntegerArray(values, mask)
    if kind == "flag":
        return pd.arrays.BooleanArray(values, mask)
    return values


def _frame(columns: list[tuple[str, str, np.ndarray, np.ndarray | None]]) -> pd.DataFrame:
    # copy=False: the engine's arrays become the frame's without a copy.
    return pd.DataFrame({name: _column(kind, values, mask) for name, kind, values, mask in columns}, copy=False)


def _batch_frame(source: Any) -> pd.DataFrame:
    header = pd.read_csv(source, nrows=0).columns.tolist()
    if hasattr(source, "seek"):
        source.seek(0)
    kinds = {c: _kelvor.column_kind(c) for c in header}
    text = [c for c in header if kinds[c] == "text"]
    numeric = [c for c in header if kinds[c] != "text"]
    frame = pd.read_csv(source, dtype={c: str for c in text} | {c: "float64" for c in numeric},
                        keep_default_na=False, na_values={c: [""] for c in numeric})
    for c in numeric:
        frame[c] = frame[c].astype(_DTYPES[kinds[c]])
    return frame


def read_batch_csv(path: str | os.PathLike[str]) -> pd.DataFrame:
    """Reads a CSV written by ``kelvor batch`` into the frame :func:`batch` returns
    (the same columns and dtypes).

    >>> import io, kelvor
    >>> f = io.StringIO("id,T,estimate,error,warning\\nA,2,10.5,,\\n")
    >>> frame = kelvor.read_batch_csv(f)
    >>> frame["estimate"].tolist(), str(frame["estimate"].dtype), str(frame["T"].dtype)
    ([10.5], 'float32', 'Int16')
    """
    return _batch_frame(path)


# ---------------------------------------------------------------------------
# One site

class Result:
    """The estimate of one site.

    Attributes:
        id: the site's identifier.
        units: "english" or "metric".
        warnings: the warnings of the estimate (also issued as KelvorWarning).
        warning_codes: the code of each warning, in the same order ("fit",
            "outside_extent", "outside_range", "gage", "hint").
    """

    __slots__ = ("id", "units", "warnings", "warning_codes", "_native", "_doc", "_intervals")

    def __init__(self, id: str, native: Any) -> None:
        self.id = id
        coded = native.warnings
        self.warnings: list[str] = [m for _, m in coded]
        self.warning_codes: list[str] = [c for c, _ in coded]
        self._native = native
        self._doc: dict[str, Any] | None = None
        self._intervals: pd.DataFrame | None = None
        self.units: str = native.units

    def __repr__(self) -> str:
        peaks = ", ".join(f"Q{t}={q:.4g}" for t, q in self.peaks.items())
        return f"<kelvor.Result {self.id!r}: {peaks}>"

    def to_dict(self) -> dict[str, Any]:
        """The result as the document ``kelvor estimate --format json`` writes."""
        if self._doc is None:
            self._doc = self._native.document()
        return _deep_copy(self._doc)

    @property
    def intervals(self) -> pd.DataFrame:
        """One row per recurrence interval, with the columns of the batch
        frame (:func:`batch`); a finished estimate has every interval, so the
        whole numbers and flags are plain int16 and bool."""
        if self._intervals is None:
            frame = _frame(self._native.columns())
            for c in frame.columns:
                if str(frame[c].dtype) == "Int16":
                    frame[c] = frame[c].astype("int16")
                elif str(frame[c].dtype) == "boolean":
                    frame[c] = frame[c].astype(bool)
            self._intervals = frame
        return self._intervals.copy()

    @property
    def pool(self) -> pd.DataFrame:
        """The pooled stations, ranked: rank, station, distance, similarity."""
        pool = pd.DataFrame(self.to_dict()["pool"], columns=["rank", "station", "distance", "similarity"])
        pool["station"] = pool["station"].round().astype("int64")
        return pool

    @property
    def diagnostics(self) -> pd.DataFrame:
        """The final equations' per-station regression diagnostics, one row
        per T and pool station (pool order): T, rank, station, observed_log,
        predicted_log, std_residual, leverage, cooks_d and influential
        (leverage above 2p/N or Cook's distance above 4/N), as
        ``kelvor estimate --diagnostics FILE`` writes them."""
        frame = pd.read_csv(io.BytesIO(self._native.diagnostics_csv()),
                            dtype={"T": "int16", "rank": "int16", "station": "int64"})
        frame["influential"] = frame["influential"].astype(bool)
        return frame

    @property
    def pairs_verdict(self) -> str | None:
        """Near a gage estimated with ``pairs``: whether they support the
        transfer, in one line; None otherwise."""
        near = self.to_dict().get("near_gage")
        return near.get("pairs") if isinstance(near, dict) else None

    @property
    def peaks(self) -> pd.Series:
        """The T-year peak estimates, indexed by T (years).

        >>> import kelvor
        >>> r = kelvor.estimate(kelvor.load_database(), lat="43:12:30", lon="-101:05:00",
        ...                     area=125.5, shape=2.75, slope=12.5)
        >>> r.peaks.index.tolist()
        [2, 5, 10, 25, 50, 100]
        """
        doc = self.to_dict()
        return pd.Series([t["estimate"] for t in doc["intervals"]], index=[t["T"] for t in doc["intervals"]],
                         name="estimate")


def _deep_copy(doc: Any) -> Any:
    # The document is plain JSON: dicts, lists and scalars only.
    if isinstance(doc, dict):
        return {k: _deep_copy(v) for k, v in doc.items()}
    if isinstance(doc, list):
        return [_deep_copy(v) for v in doc]
    return doc


def estimate(db: Database, lat: float | str | None = None, lon: float | str | None = None,
             area: float | str | None = None, *, shape: float | str | None = None,
             slope: float | str | None = None, id: str | None = None, stations: int | None = None,
             criterion: int | None = None, area_only: bool | None = None, exclude: Iterable[int] = (),
             levels: Sequence[float] | None = None, regressors: str | None = None, variables: str | None = None,
             gage: int | None = None, near_gage: int | None = None, weighting: str | None = None,
             regional_skew_mse: float | None = None, transfer_rule: str | None = None,
             transfer_weight: float | None = None, include: Iterable[int] = (),
             pairs: Any = None) -> Result:
    """Estimates the 2- to 100-year peaks of a site.

    Args:
        db: the station database; the site is in its units.
        lat: latitude, decimal degrees or "dd:mm:ss" / "dd mm ss" (N or S may follow).
        lon: longitude with the GIS sign (west negative) or ending in W:
            -101.0833, "-101:05:00", "101 05 00 W".
        area: drainage area, mi2 (km2 in a metric database).
        shape, slope: basin-shape factor and stream slope (ft/mi or m/km);
            both or neither.
        id: the site's identifier ("SITE" when not given; the station's number at a gage).
        stations: pool size, 20 to 50 (default 30).
        criterion: 1 proximity, 2 area/shape/slope/distance, 3 area/distance (default 1).
        area_only: regress on drainage area only.
        exclude: station numbers to leave out of the database.
        include: station numbers forced into the pool, ranked first (the
            pool size holds; each must be in the database and not excluded).
        levels: two-sided levels of the prediction limits, percent (default 90, 67, 50).
        regressors: "all" or "area", the same choice as ``area_only``.
        variables: "stepwise" (each T its own regressors) or "same" (one set for all T)
            (default "same").
        gage: a station of the database: the estimate at the gage, its own
            record weighted with the regional estimate (position and
            characteristics default to the database's row).
        near_gage: a station on the same stream: its correction carried to the site.
        weighting: at and near gages, "covariance" (the at-site and regional
            errors' covariance counted) or "independent" (default "independent").
        regional_skew_mse: at and near gages, the mean square error of the
            regional skew the stations' skews were weighted with, for the
            at-site variance; 0 or above, ``math.inf`` for station skews
            alone. None (the default) derives it from the database's
            equivalent years.
        transfer_rule: near a gage, "weighted" (the gage's correction in logs
            weighted by ``transfer_weight``) or "area-ratio" (the correction
            in full at the gage's size) (default "weighted").
        transfer_weight: the weighted rule's share of the correction, 0 to 1
            (default 0.5; ``kelvor cv --pairs`` measures it on known pairs).
        pairs: near a gage, pairs of stations known to lie on one stream: a
            CSV file's name or a DataFrame with the columns upstream,
            downstream and optionally area_ratio. The result's
            ``pairs_verdict`` (and its document's ``near_gage.pairs``) then
            says in one line whether they support the transfer, as
            ``kelvor estimate --near-gage --pairs``.

    Raises:
        PositionError, OptionsError, UnitsError, SiteError: a value the engine refuses.
        SelectionError, CovarianceError, FitError: the estimate stopped.

    >>> import kelvor
    >>> db = kelvor.load_database()
    >>> r = kelvor.estimate(db, lat="43:12:30", lon="-101:05:00", area=125.5,
    ...                     shape=2.75, slope=12.5, id="TALLOW CREEK")
    >>> r.intervals[["T", "estimate"]].shape
    (6, 2)
    """
    # At a gage the site takes the station's number as its name by default.
    site_id = str(id) if id is not None else "" if gage is not None else "SITE"
    if "\0" in site_id:
        # The engine's texts end at a NUL: the id would be cut there.
        raise OptionsError(f"the id {site_id!r} holds a NUL character", stage="input")
    cells = {"id": site_id, "lat": _cell(lat), "lon": _cell(lon), "area": _number_cell("area", area)}
    for name, value in (("shape", shape), ("slope", slope), ("gage", gage), ("near_gage", near_gage)):
        if value is not None:
            cells[name] = _number_cell(name, value)
    run = _run(stations, criterion, area_only, regressors, exclude, levels, variables, weighting, regional_skew_mse,
               transfer_rule, transfer_weight, include)
    with _pairs_file(pairs) as path:
        native = _kelvor.estimate(db._db, cells, run, pairs=path)
    result = Result(site_id or str(gage), native)
    _warn(zip(result.warning_codes, result.warnings), stacklevel=2)
    return result


def estimate_at_gage(db: Database, gage: int, **options: Any) -> Result:
    """The estimate at a gaged station: its own record weighted with the
    regional estimate made without it (``kelvor estimate --gage``).

    The site's position and characteristics are the database's row unless
    given (``lat``, ``lon``, ``area``, ``shape``, ``slope``); the other
    keywords are those of :func:`estimate`. ``result.intervals`` has the
    at-site, regional and weighted estimates with their variances.

    >>> import kelvor
    >>> r = kelvor.estimate_at_gage(kelvor.load_database(), 6135400)
    >>> r.intervals[["T", "at_site", "regional", "weighted"]].shape
    (6, 4)
    """
    return estimate(db, gage=gage, **options)


def transfer_from_gage(db: Database, gage: int, lat: float | str, lon: float | str, area: float | str,
                       **options: Any) -> Result:
    """The estimate at an ungaged site on the same stream as a gage, the
    gage's correction carried over by drainage-area ratio
    (``kelvor estimate --near-gage``).

    >>> import kelvor
    >>> r = kelvor.transfer_from_gage(kelvor.load_database(), 6135400, lat="44:38:00",
    ...                               lon="-104:47:30", area=105, shape=2.5, slope=12.4)
    >>> r.intervals["transferred"].notna().all()
    True
    """
    return estimate(db, lat, lon, area, near_gage=gage, **options)


# ---------------------------------------------------------------------------
# Many sites

def _site_names(sites: pd.DataFrame) -> dict[str, Any]:
    """The site columns of a table: lower-case name to the table's own."""
    by_name: dict[str, Any] = {}
    for name in sites.columns:
        key = str(name).strip().lower()
        if key in SITE_COLUMNS:
            if key in by_name:
                raise OptionsError(f"the sites table names the column {key!r} twice", stage="input")
            by_name[key] = name
    return by_name


def _include_cell(value: Any) -> str:
    """A cell of the include column: text as it stands, a station number, or
    a list of them (joined by ';', as a CSV cell holds them)."""
    if value is None or (isinstance(value, float) and value != value):
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, Iterable):
        return ";".join(str(s) for s in _station_numbers(value))
    return ";".join(str(s) for s in _station_numbers([value]))


def _site_cells(sites: pd.DataFrame, names: dict[str, Any]) -> dict[str, list[str]]:
    columns = {key: [_include_cell(v) for v in sites[name].tolist()] if key == "include"
               else _column_cells(sites[name], whole=key in _WHOLE_SITE_COLUMNS) for key, name in names.items()}
    if "id" not in columns:
        columns["id"] = [_cell(v) for v in sites.index.tolist()]
    return columns


def batch(db: Database, sites: pd.DataFrame | Iterable[Mapping[str, Any]], threads: int | None = None, *,
          stations: int | None = None, criterion: int | None = None, area_only: bool | None = None,
          exclude: Iterable[int] = (), levels: Sequence[float] | None = None, regressors: str | None = None,
          variables: str | None = None, weighting: str | None = None,
          regional_skew_mse: float | None = None, transfer_rule: str | None = None,
          transfer_weight: float | None = None, include: Iterable[int] = (),
          chunksize: int | None = None, pairs: Any = None) -> pd.DataFrame | Iterator[pd.DataFrame]:
    """Estimates every site of a table on the engine's own threads.

    ``sites`` may be a GeoDataFrame (geopandas) of points in any coordinate
    system: they are transformed to the database's and the result is a
    GeoDataFrame with the input's geometry and attributes and the wide result
    fields of ``kelvor batch -o sites.gpkg`` (estimate_100, lower90_100, ...,
    error, and with a gage or near_gage column at_site_100, weighted_100,
    ..., transferred_100), one row per site; a feature that is no point is
    an error row.

    Otherwise ``sites`` has the columns of a ``kelvor batch`` sites file: id (else the
    index), lat, lon, area, and optionally shape, slope, units, stations,
    criterion, area_only, gage and near_gage (a row at a gage may leave its
    position and area empty); an empty cell takes the keyword's value. The
    result has the batch CSV's columns, one row per site and T in input order,
    in compact dtypes (see :func:`read_batch_csv`). A site that cannot be
    estimated is one row with ``error`` set: a bad row never raises. Sites
    whose units differ from the database's are served from the same folder in
    their own units.

    Args:
        db: the station database.
        sites: a DataFrame, or rows as mappings.
        threads: worker threads; None for every core.
        stations, criterion, area_only, exclude, levels, regressors,
            variables, weighting, regional_skew_mse, transfer_rule,
            transfer_weight, include: as for :func:`estimate`, for every row that
            does not say otherwise.
        chunksize: None for one frame; else an iterator of frames, each of
            the rows of ``chunksize`` sites (the last of the rest), so that
            memory stays flat however many sites there are.
        pairs: with a near_gage column, pairs of stations on one stream (as
            for :func:`estimate`): ``frame.attrs["pairs"]`` lists the verdict
            lines of its near-gage rows, one per set of options they ask
            for, as ``kelvor batch --pairs`` prints them.

    >>> import pandas as pd, kelvor
    >>> sites = pd.DataFrame({"id": ["A", "B"], "lat": [43.2, 43.5], "lon": [-101.1, -100.2],
    ...                       "area": [125.5, -3.0]})
    >>> out = kelvor.batch(kelvor.load_database(), sites, threads=2)
    >>> len(out), out["error"].ne("").sum()
    (7, 1)
    >>> [len(f) for f in kelvor.batch(kelvor.load_database(), sites, chunksize=1)]
    [6, 1]
    """
    if _is_geodataframe(sites):
        if chunksize is not None:
            raise OptionsError("chunksize is for a plain DataFrame: a GeoDataFrame comes back whole",
                               stage="options")
        if pairs is not None:
            raise OptionsError("pairs is for a plain DataFrame of sites, not a GeoDataFrame", stage="pairs")
        return _batch_geodataframe(db, sites, threads, dict(
            stations=stations, criterion=criterion, area_only=area_only, exclude=exclude, levels=levels,
            regressors=regressors, variables=variables, weighting=weighting, regional_skew_mse=regional_skew_mse,
            transfer_rule=transfer_rule, transfer_weight=transfer_weight, include=include))
    if not isinstance(sites, pd.DataFrame):
        sites = pd.DataFrame(list(sites))
    if threads is not None and int(threads) < 1:
        raise OptionsError(f"threads must be at least 1, not {threads}", stage="options")
    if chunksize is not None and int(chunksize) < 1:
        raise OptionsError(f"chunksize must be at least 1, not {chunksize}", stage="options")
    names = _site_names(sites)
    gaged = "gage" in names or "near_gage" in names
    run = _run(stations, criterion, area_only, regressors, exclude, levels, variables, weighting,
               regional_skew_mse, transfer_rule, transfer_weight, include)
    if pairs is not None and "near_gage" not in names:
        raise OptionsError("pairs: only with a near_gage column in the sites", stage="pairs")
    with _pairs_file(pairs) as path:
        native = _kelvor.Batch(db._db, run, 0 if threads is None else int(threads), gaged, pairs=path)
    if chunksize is None:
        native.reserve(len(sites))
        _run_sites(native, sites, names, 0, len(sites))
        frame = _with_pairs(_frame(native.take()), native)
        _warn_batch(native, len(sites), stacklevel=2)
        return frame
    return _chunks(native, sites, names, int(chunksize))


def _with_pairs(frame: pd.DataFrame, native: Any) -> pd.DataFrame:
    verdicts = native.take_pairs()
    if verdicts:
        frame.attrs["pairs"] = list(verdicts)
    return frame


def _chunks(native: Any, sites: pd.DataFrame, names: dict[str, Any], chunksize: int) -> Iterator[pd.DataFrame]:
    for first in range(0, len(sites), chunksize):
        native.reserve(min(chunksize, len(sites) - first))
        _run_sites(native, sites, names, first, min(first + chunksize, len(sites)))
        yield _with_pairs(_frame(native.take()), native)
    _warn_batch(native, len(sites), stacklevel=2)


def _run_sites(native: Any, sites: pd.DataFrame, names: dict[str, Any], start: int, stop: int) -> None:
    # The cells of a few sites at a time: their text lives only while they
    # run. An empty table still has its columns judged.
    for first in range(start, max(stop, start + 1), _CELLS_PER_RUN):
        part = sites.iloc[first:min(first + _CELLS_PER_RUN, stop)]
        native.run(_site_cells(part, names), len(part), first)


def _warn_batch(native: Any, n: int, stacklevel: int) -> None:
    if native.failed:
        _warn([("failed", f"{native.failed} of {n} sites failed; see the error column")], stacklevel + 1)
    if native.warned:
        _warn([("warned", f"sites with warnings: {native.warned} of {n}; see the warning column")], stacklevel + 1)


def _is_geodataframe(sites: Any) -> bool:
    # geopandas is optional: a frame can only be a GeoDataFrame when it is loaded.
    gpd = sys.modules.get("geopandas")
    return gpd is not None and isinstance(sites, gpd.GeoDataFrame)


def _batch_geodataframe(db: Database, gdf: Any, threads: int | None, options: dict[str, Any]) -> Any:
    """kelvor.batch of a GeoDataFrame: its points in the database's system run
    as a plain batch, the long rows folded into one row of wide fields per
    site, joined back to the input's geometry and attributes."""
    if gdf.crs is None:
        raise OptionsError("the GeoDataFrame has no coordinate system: give it one with set_crs()",
                           stage="options")
    try:
        target = _kelvor.data_crs(db.path)
    except ValueError as e:
        raise DataError(str(e), stage="load") from None
    geometry = gdf.geometry
    points = geometry.to_crs(target)  # geopandas keeps x the longitude
    problems = []
    for k, g in enumerate(points):
        if g is None:
            problems.append("the feature has no geometry: give the site's point")
        elif g.is_empty:
            problems.append("the geometry is empty: give the site's point")
        elif g.geom_type != "Point":
            problems.append(f"the geometry is a {g.geom_type}, not a point: give the site's point")
        else:
            problems.append("")
    good = [k for k, p in enumerate(problems) if not p]
    sites = pd.DataFrame(gdf.drop(columns=geometry.name)).reset_index(drop=True)
    if "id" not in sites.columns:
        sites.insert(0, "id", [str(v) for v in gdf.index])
    # The position comes from the geometry, as on the command line.
    sites = sites.drop(columns=[c for c in sites.columns if str(c).lower() in ("lat", "lon")])
    sites["lat"] = [p.y if not problems[k] else None for k, p in enumerate(points)]
    sites["lon"] = [p.x if not problems[k] else None for k, p in enumerate(points)]
    long = batch(db, sites.iloc[good], threads, **options)
    names = _site_names(sites)
    gaged = "gage" in names or "near_gage" in names
    fields = _kelvor.result_fields([] if options["levels"] is None else [float(v) for v in options["levels"]], gaged)
    wide: dict[str, list[Any]] = {name: [None] * len(gdf) for name, _, _, _, _ in fields}
    row = 0
    intervals = len({t for _, _, t, _, _ in fields if t})
    for k in good:
        first = long.iloc[row]
        n = 1 if pd.isna(first["T"]) else intervals
        rows = long.iloc[row:row + n]
        row += n
        by_t = {int(t): r for t, (_, r) in zip(rows["T"].fillna(0), rows.iterrows())}
        warnings: list[str] = []
        for w in rows["warning"]:
            for part in (w or "").split("; "):
                if part and part not in warnings:
                    warnings.append(part)
        for name, _, t, column, _ in fields:
            if name == "warnings":
                value: Any = "; ".join(warnings) or None
            elif name == "error":
                value = first["error"] or None
            elif not first["error"]:
                r = by_t.get(t) if t else first
                value = None if r is None else r[column]
            else:
                value = None
            wide[name][k] = value
    for k, p in enumerate(problems):
        if p:
            wide["error"][k] = f"row {k + 1}: {p}"
    out = gdf.copy()
    def missing(v: Any) -> bool:
        return v is None or v is pd.NA or (isinstance(v, float) and math.isnan(v))

    for name, _, _, _, kind in fields:
        values = wide[name]
        if kind == "integer":
            column = pd.array([None if missing(v) else int(v) for v in values], dtype="Int64")
        elif kind == "real":
            column = pd.array([math.nan if missing(v) else float(v) for v in values], dtype="float64")
        else:
            column = pd.array([None if missing(v) else str(v) for v in values], dtype=object)
        out[name] = pd.Series(column, index=gdf.index)
    return out


def batch_columns(levels: Sequence[float] | None = None, gaged: bool = False) -> pd.DataFrame:
    """An empty frame with the columns and dtypes :func:`batch` returns
    (``gaged``: for a table with a gage or near_gage column)."""
    layout = _kelvor.batch_layout([] if levels is None else [float(v) for v in levels], gaged)
    return pd.DataFrame({name: pd.Series([], dtype=_DTYPES[kind]) for name, kind in layout})


# ---------------------------------------------------------------------------
# Cross-validation

class CvResult(NamedTuple):
    """Leave-one-out validation: the summary per configuration and T (T = 0:
    the six intervals pooled), the residual of every station, configuration
    and T, the number of stations and of station-configuration pairs skipped
    for want of shape or slope."""
    summary: pd.DataFrame
    residuals: pd.DataFrame
    n_stations: int
    n_skipped: int


class PairsResult(NamedTuple):
    """The transfer near a gage validated on pairs (``kelvor cv --pairs``):
    the summary per T (T = 0: the six intervals pooled) and one row per held
    station, gage and T, with the columns of its ``-o`` and ``--residuals``
    files; the verdict line and the pairs' least-squares transfer weight."""
    summary: pd.DataFrame
    rows: pd.DataFrame
    verdict: str
    best_weight: float


_CV_GRID = ((1, 2, 3), tuple(_kelvor.DEFAULT_CV_STATIONS), ("all", "area"), ("stepwise", "same"))


def _pairs_cv(db: Database, pairs: Any, criteria: Iterable[int], stations: Iterable[int], regressors: Iterable[str],
              variables: Iterable[str], threads: int | None, regional_skew_mse: float | None,
              transfer: dict[str, Any]) -> PairsResult:
    # A grid option left at the grid's default is the engine's default, as on the command line.
    given = [list(v) if tuple(v) != d else [] for v, d in zip((criteria, stations, regressors, variables), _CV_GRID)]
    for r in given[2]:
        if r not in ("all", "area"):
            raise OptionsError(f"a regressor set is 'all' or 'area', not {r!r}", stage="options")
    with _pairs_file(pairs) as path:
        native = _kelvor.validate_pairs(db._db, path, [int(c) for c in given[0]], [int(s) for s in given[1]],
                                        [r == "area" for r in given[2]], [str(v) for v in given[3]],
                                        0 if threads is None else int(threads),
                                        None if regional_skew_mse is None else float(regional_skew_mse),
                                        **transfer)
    if native["failed"]:
        _warn([("fit", f"{native['failed']} estimates stopped; they count as failed (see the error column of rows)")],
              stacklevel=3)
    summary = pd.read_csv(io.BytesIO(native["summary"]), keep_default_na=False, na_values=[""])
    summary["T"] = summary["T"].replace("all", "0").astype("int16")
    rows = pd.read_csv(io.BytesIO(native["rows"]), keep_default_na=False, na_values=[""],
                       dtype={"held": "int64", "gage": "int64", "T": "int16", "error": str})
    rows["applied"] = rows["applied"].astype(bool)
    rows["error"] = rows["error"].fillna("")
    return PairsResult(summary, rows, str(native["verdict"]), float(native["best_weight"]))


def cv(db: Database, criteria: Iterable[int] = _CV_GRID[0], stations: Iterable[int] = _CV_GRID[1],
       regressors: Iterable[str] = ("all", "area"), variables: Iterable[str] = ("stepwise", "same"),
       threads: int | None = None, regional_skew_mse: float | None = None,
       pairs: Any = None, weighting: str | None = None, transfer_rule: str | None = None,
       transfer_weight: float | None = None) -> CvResult | PairsResult:
    """Leave-one-out validation of criteria, pool sizes and regressor sets.

    Each station in turn is estimated as an ungaged site from the database
    without it, for every configuration; the log10 residuals against its
    at-site values are summarised as ``kelvor cv`` does, with the columns of
    its summary and residual CSV files. ``variables`` is "stepwise" (each T
    its own regressors) and/or "same" (one set for all six T).
    ``regional_skew_mse`` serves the at-site values' own sampling variance
    (``samp_var``), as for :func:`estimate`.

    With ``pairs`` (as for :func:`estimate`: pairs of stations on one
    stream), the transfer near a gage is validated instead, as ``kelvor cv
    --pairs`` does: each station of a pair held out in turn and estimated by
    the transfer from the other and by the regional estimate; the result is
    a :class:`PairsResult`. It takes one criterion, pool size, regressor set
    and variables choice, the engine's defaults where left at the grid's,
    and the transfer validated: ``weighting``, ``transfer_rule`` and
    ``transfer_weight`` as for :func:`estimate` (refused without ``pairs``).

    >>> import kelvor
    >>> out = kelvor.cv(kelvor.load_database(), criteria=[1], stations=[30], regressors=["area"],
    ...                 variables=["stepwise"])
    >>> out.summary[["T", "rmse_log"]].shape
    (7, 2)
    """
    transfer = dict(weighting="" if weighting is None else str(weighting),
                    transfer_rule="" if transfer_rule is None else str(transfer_rule),
                    transfer_weight=None if transfer_weight is None else float(transfer_weight))
    if pairs is not None:
        return _pairs_cv(db, pairs, criteria, stations, regressors, variables, threads, regional_skew_mse, transfer)
    if weighting is not None or transfer_rule is not None or transfer_weight is not None:
        raise OptionsError("weighting, transfer_rule and transfer_weight: only with pairs", stage="options")
    area_only = []
    for r in regressors:
        if r not in ("all", "area"):
            raise OptionsError(f"a regressor set is 'all' or 'area', not {r!r}", stage="options")
        area_only.append(r == "area")
    native = _kelvor.cross_validate(db._db, [int(c) for c in criteria], [int(s) for s in stations], area_only,
                                    [str(v) for v in variables], 0 if threads is None else int(threads),
                                    None if regional_skew_mse is None else float(regional_skew_mse))
    summary = pd.DataFrame(native["summary"])
    residuals = pd.DataFrame(native["residuals"])
    residuals["station"] = residuals["station"].round().astype("int64")
    return CvResult(summary, residuals, int(native["n_stations"]), int(native["n_skipped"]))
