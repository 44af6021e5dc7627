"""docs/options.md's table of options against what each front end takes:
the command line's help, the Python and R functions' arguments (read from
their sources, so that nothing needs building but the command line) and the
service's OpenAPI document. A cell that says a front end takes an option it
does not, or one that omits an option it takes, fails; so does an option of
any front end that is neither in the table nor named as plumbing.

    options_table_test.py KELVOR_CLI SOURCE_DIR
"""
import ast
import json
import os
import re
import subprocess
import sys

CLI, SOURCE = sys.argv[1], sys.argv[2]
COLUMNS = ["estimate", "batch", "cv", "python", "r", "service"]
FUNCTIONS = ("estimate", "batch", "cv")


def read(*parts):
    with open(os.path.join(SOURCE, *parts), encoding="utf-8") as f:
        return f.read()


def cli_options(command):
    text = subprocess.run([CLI, command, "--help"], capture_output=True, text=True, check=True).stdout
    return {m.replace("-", "_") for m in re.findall(r"^\s+(?:-\w,)?--([a-z][a-z-]*)", text, re.M)}


def python_arguments():
    tree = ast.parse(read("python", "kelvor", "_core.py"))
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and node.name in FUNCTIONS:
            out[node.name] = {a.arg for a in node.args.args + node.args.kwonlyargs}
    return out


def r_arguments():
    text = read("r", "R", "kelvor.R")
    out = {}
    for name in FUNCTIONS:
        m = re.search(r"^%s <- function\((.*?)\) \{" % name, text, re.S | re.M)
        assert m, "r/R/kelvor.R defines no %s()" % name
        # Top-level commas only: defaults such as c("all", "area") hold their own.
        depth, args, current = 0, [], ""
        for ch in m.group(1):
            depth += ch == "("
            depth -= ch == ")"
            if ch == "," and depth == 0:
                args.append(current)
                current = ""
            else:
                current += ch
        args.append(current)
        out[name] = {a.split("=")[0].strip() for a in args}
    return out


def service_options():
    doc = json.loads(read("src", "serve", "www", "openapi.json"))
    estimate = set(doc["components"]["schemas"]["EstimateRequest"]["properties"])
    for path in ("/api/v1/curve.svg", "/api/v1/report.html"):
        estimate |= {p["name"] for p in doc["paths"][path]["get"]["parameters"]}
    batch = {p["name"] for p in doc["paths"]["/api/v1/batch"]["post"]["parameters"]}
    return {"estimate": estimate, "batch": batch}


def table():
    text = read("docs", "options.md")
    rows = {}
    for line in text.splitlines():
        m = re.match(r"\| `([a-z_]+)` \|(.*)\|$", line)
        if m:
            cells = [c.strip() for c in m.group(2).split("|")]
            assert len(cells) == len(COLUMNS), line
            assert m.group(1) not in rows, "%s has two rows" % m.group(1)
            rows[m.group(1)] = dict(zip(COLUMNS, cells))
    start = text.index("Not in the table")
    plumbing = set(re.findall(r"`([a-z_]+)`", text[start:text.index("\n\n", start)]))
    return rows, plumbing


def taken_by(cell):
    """The functions (or 'yes') a cell names before its bracketed note."""
    words = cell.split("(")[0].strip()
    if words.startswith("—"):
        return set()
    return {w.strip() for w in words.split(",")}


def main():
    rows, plumbing = table()
    takes = {c: {"kelvor " + c: cli_options(c)} for c in FUNCTIONS}
    takes["python"] = python_arguments()
    takes["r"] = r_arguments()
    takes["service"] = service_options()
    faults = []
    for column in COLUMNS:
        functions = takes[column]
        for option, cells in rows.items():
            said = taken_by(cells[column])
            if column in FUNCTIONS:
                said = {"kelvor " + column} if said == {"yes"} else set()
            for f, args in functions.items():
                if (f in said) != (option in args):
                    faults.append("%s: the %s column says %s%s %s, and it %s" % (
                        option, column, f, "" if f in said else " does not take it:", cells[column] or "''",
                        "does" if option in args else "does not"))
            for f in said - set(functions):
                faults.append("%s: the %s column names %r, no function of that front end" % (option, column, f))
        for f, args in functions.items():
            for option in sorted(args - set(rows) - plumbing):
                faults.append("%s %s takes %s: neither a row of the table nor plumbing" % (column, f, option))
    for f in faults:
        print("docs/options.md:", f)
    print("%d options, %d front-end columns: %s" % (len(rows), len(COLUMNS), "FAILED" if faults else "ok"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
