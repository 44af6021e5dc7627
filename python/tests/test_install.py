"""Importing the package under an interpreter that lacks what it was built
with names the interpreter and the one it was built for."""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

import kelvor

PACKAGE_PARENT = str(Path(kelvor.__file__).resolve().parents[1])


@pytest.mark.parametrize("blocked, named", [("pandas", "pandas"), ("numpy", "numpy"),
                                            ("kelvor._kelvor", "kelvor._kelvor")])
def test_import_without_a_requirement_says_which_python_to_use(blocked: str, named: str) -> None:
    # A module set to None in sys.modules fails to import, as a missing one does.
    code = f"import sys; sys.modules[{blocked!r}] = None; import kelvor"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env={"PYTHONPATH": PACKAGE_PARENT, "PATH": "/usr/bin:/bin"}, timeout=60)
    assert done.returncode != 0
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: kelvor cannot import")
    assert named in last and sys.executable in last and "/usr/bin/python3" in last
