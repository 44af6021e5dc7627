"""Errors and warnings of the kelvor package.

Every failure of the engine raises a :class:`KelvorError` subclass that
carries the engine's error ``code`` (a short stable word a program can switch
on) and the ``stage`` that stopped::

    >>> import kelvor
    >>> db = kelvor.load_database()
    >>> try:
    ...     kelvor.estimate(db, lat=43.2, lon=101.1, area=125.0)
    ... except kelvor.PositionError as e:
    ...     print(e.code, e.stage)
    position input

Warnings (a site outside the stations' extent, a fit's numerical warning)
go through :mod:`warnings` with the category :class:`KelvorWarning` and are
also kept in the result.
"""
from __future__ import annotations

__all__ = [
    "KelvorError", "OptionsError", "PositionError", "UnitsError", "SiteError", "DataError", "FileError",
    "SelectionError", "CovarianceError", "FitError", "KelvorWarning",
]


class KelvorError(Exception):
    """A failure reported by the kelvor engine.

    Attributes:
        code: the engine's error code ("options", "position", "units", "site",
            "data", "file", "selection", "covariance", "fit", ...).
        stage: the stage that stopped ("options", "input", "mv664.dat",
            "selection", a fit stage, ...).
        message: what went wrong, for people.
    """

    code: str = "error"

    def __init__(self, message: str, *, code: str | None = None, stage: str = "") -> None:
        super().__init__(message)
        self.message = message
        if code is not None:
            self.code = code
        self.stage = stage

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.message!r}, code={self.code!r}, stage={self.stage!r})"


class OptionsError(KelvorError, ValueError):
    """An option or site value the engine refuses (pool size, criterion, area...)."""
    code = "options"


class PositionError(KelvorError, ValueError):
    """A latitude or longitude that cannot be read or lies where no station can serve it."""
    code = "position"


class UnitsError(KelvorError, ValueError):
    """A unit system that is not known, or that does not match the database."""
    code = "units"


class SiteError(KelvorError, ValueError):
    """A site value (area, shape, slope) absurd for the database."""
    code = "site"


class DataError(KelvorError):
    """The station database cannot be read or is not usable."""
    code = "data"


class FileError(DataError):
    """A data file could not be opened."""
    code = "file"


class SelectionError(KelvorError):
    """The stations for the pool could not be selected."""
    code = "selection"


class CovarianceError(KelvorError):
    """The sampling covariance of the pool could not be built."""
    code = "covariance"


class FitError(KelvorError):
    """A regression fit stopped (a singular system, no convergence)."""
    code = "fit"


class KelvorWarning(UserWarning):
    """A warning of the kelvor engine; the result holds it too.

    Attributes:
        code: what kind of warning, for a program to switch on: the engine's
            "fit", "outside_extent", "outside_range" or "gage", "hint" (the
            percent error exceeds 55), or for a batch "failed" (some sites
            failed) and "warned" (some sites have warnings).
        message: the text, for people.
    """

    def __init__(self, message: str, *, code: str = "warning") -> None:
        super().__init__(message)
        self.message = message
        self.code = code

    def __repr__(self) -> str:
        return f"KelvorWarning({self.message!r}, code={self.code!r})"


_BY_CODE = {cls.code: cls for cls in
            (OptionsError, PositionError, UnitsError, SiteError, DataError, FileError, SelectionError,
             CovarianceError, FitError)}


def error_class(code: str) -> type[KelvorError]:
    """The exception class of an engine error code (KelvorError for a new one)."""
    return _BY_CODE.get(code, KelvorError)


def _from_engine(code: str, stage: str, message: str) -> KelvorError:
    # Called by the extension module for every engine failure.
    return error_class(code)(message, code=code, stage=stage)
