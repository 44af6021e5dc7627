"""The runnable examples of docs/python.md run as written."""
from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import kelvor

ROOT = Path(__file__).resolve().parents[2]
PACKAGE_PARENT = str(Path(kelvor.__file__).resolve().parents[1])


def indented_block_after(text: str, heading: str) -> str:
    """The first indented code block after a heading, unindented."""
    rest = text[text.index(heading):]
    match = re.search(r"\n\n((?:    .*\n|\n)+)", rest)
    assert match, f"no code block after {heading!r}"
    return "".join(line[4:] if line.startswith("    ") else line for line in match.group(1).splitlines(True))


def test_local_cluster_example_runs(tmp_path):
    doc = (ROOT / "docs" / "python.md").read_text()
    script = tmp_path / "local_cluster.py"
    script.write_text(indented_block_after(doc, "### On this machine: a local cluster"))
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    done = subprocess.run([sys.executable, str(script)], cwd=ROOT, capture_output=True, text=True, env=env,
                          timeout=180)
    assert done.returncode == 0, done.stderr
    # One line per example site at T = 100, the first the quick start's site.
    sites = (ROOT / "examples" / "sites.csv").read_text().strip().splitlines()[1:]
    lines = done.stdout.strip().splitlines()
    assert len(lines) == 1 + len(sites)
    assert lines[1].split()[:4] == ["TALLOW", "CREEK", "NEAR", "BRISKET"]
