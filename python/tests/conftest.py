"""Fixtures of the package tests: the bundled database, the command line to
compare with, and scratch data folders."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import kelvor

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "data"


def kelvor_program() -> str:
    path = os.environ.get("KELVOR_BIN", str(ROOT / "build" / "kelvor"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"no kelvor program at {path} (set KELVOR_BIN)")
    return path


def run_cli(*args: str, check: bool = True) -> subprocess.CompletedProcess:
    """The kelvor command line, stdin closed, its text captured."""
    done = subprocess.run([kelvor_program(), *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=300)
    if check and done.returncode != 0:
        raise AssertionError(f"kelvor {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done


def cli_json(*args: str) -> dict:
    return json.loads(run_cli("estimate", "--format", "json", *args).stdout)


@pytest.fixture(scope="session")
def db() -> kelvor.Database:
    return kelvor.load_database()


@pytest.fixture(scope="session")
def db_metric() -> kelvor.Database:
    return kelvor.load_database(units="metric")


def zero_record_data(folder: Path, station_row: int) -> Path:
    """A copy of the bundled data in which one station has no years of record
    (the diagonal of its row of the concurrent-record triangle is 0), which
    stops the covariance build of any pool that holds it."""
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(DATA / "mv664.dat", folder / "mv664.dat")
    lines = (DATA / "rec664.txt").read_text().splitlines()
    out, at = [], 0
    for row in range(1, 665):
        n_lines = (row + 19) // 20  # 20 values of 4 characters a line
        block = lines[at:at + n_lines]
        at += n_lines
        if row == station_row:
            last = block[-1]
            block[-1] = last[:-4] + "   0"
        out.extend(block)
    out.extend(lines[at:])
    (folder / "rec664.txt").write_text("\n".join(out) + "\n")
    return folder
