"""kelvor from Python, step by step, on the bundled stations.

    /usr/bin/python3 examples/python_example.py [--plot scratch/curve.png]

Loads the database, estimates one site, runs a small batch from a DataFrame
and, when matplotlib is installed, draws the site's frequency curve with its
90-percent prediction limits (the picture is skipped otherwise).
"""
import argparse
import os
import warnings

import pandas as pd

import kelvor

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--plot", default=os.path.join("scratch", "tallow_creek_curve.png"),
                    help="PNG file of the frequency curve (default: scratch/tallow_creek_curve.png)")
args = parser.parse_args()

# 1. The station database: 664 gaged stations, English units.
db = kelvor.load_database()
print(db)

# 2. One ungaged site; positions as the command line takes them.
result = kelvor.estimate(db, id="TALLOW CREEK", lat="43:12:30", lon="-101:05:00",
                         area=125.5, shape=2.75, slope=12.5, criterion=2)
print(result.intervals[["T", "estimate", "se_percent", "lower90", "upper90"]].to_string(index=False))
print("pool:", ", ".join(str(s) for s in result.pool["station"].head(5)), "...")

# 3. A batch from a DataFrame; a bad row comes back as a row with its error.
sites = pd.DataFrame({
    "id": ["Vell Brook", "Ossel River", "typo"],
    "lat": ["42:48:10", 44.1702, 43.9],
    "lon": ["-99:31:05", -103.6125, 100.2],   # the last is east of Greenwich: refused
    "area": [48.2, 812.0, 30.0],
})
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always", kelvor.KelvorWarning)
    peaks = kelvor.batch(db, sites)
for w in caught:
    print("warning:", w.message)
table = peaks.pivot(index="id", columns="T", values="estimate").dropna(how="all")
print(table.round(1).to_string())
print(peaks.loc[peaks["error"] != "", ["id", "error"]].to_string(index=False))

# 4. The frequency curve, when matplotlib is there.
try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib is not installed: no picture")
else:
    iv = result.intervals
    fig, ax = plt.subplots(figsize=(6, 4))
    ax.fill_between(iv["T"], iv["lower90"], iv["upper90"], alpha=0.25, label="90-percent prediction limits")
    ax.plot(iv["T"], iv["estimate"], "o-", label="estimate")
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xticks(iv["T"], [str(t) for t in iv["T"]])
    ax.xaxis.set_minor_formatter(NullFormatter())
    # The peaks span less than a decade: ticks at 1, 2 and 5 of each decade,
    # written as plain grouped numbers, not one lone power of ten.
    ax.yaxis.set_major_locator(LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.0f}"))
    ax.yaxis.set_minor_formatter(NullFormatter())
    ax.set_xlabel("Recurrence interval (years)")
    ax.set_ylabel("Peak discharge (ft3/s)")
    ax.set_title("TALLOW CREEK, 125.5 mi2")
    ax.legend(loc="upper left")
    fig.tight_layout()
    os.makedirs(os.path.dirname(args.plot) or ".", exist_ok=True)
    fig.savefig(args.plot, dpi=100)
    lo, hi = ax.get_ylim()
    shown = [t.get_text() for t in ax.get_yticklabels() if lo <= t.get_position()[1] <= hi and t.get_text()]
    print("frequency curve:", args.plot, "(discharge ticks:", " ".join(shown) + ")")
