#!/usr/bin/env bash
# Rebuilds docs/example_report.png: the HTML report of the README's pictures
# example (kelvor estimate --html on the bundled data), rendered by headless
# Chromium at the browser check's window size. Run it after a change to the
# report's layout and look at the picture before committing it.
#   bash scripts/make_example_report.sh
set -eu
cd "$(dirname "$0")/.."
command -v chromium >/dev/null 2>&1 || bash scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(( $(nproc 2>/dev/null || echo 2) > 8 ? 8 : $(nproc 2>/dev/null || echo 2) ))" --target kelvor >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/kelvor estimate --data data --id 'TALLOW CREEK NEAR BRISKET' --lat 43:12:30 --lon -101:05:00 \
  --area 125.5 --shape 2.75 --slope 12.5 --stations 30 --html "$work/report.html" >/dev/null
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars)
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
chromium "${flags[@]}" --user-data-dir="$work/profile" --screenshot="$work/report.png" --window-size=1240,1754 \
  "file://$work/report.html" >"$work/chromium.log" 2>&1 || { cat "$work/chromium.log"; exit 1; }
python3 scripts/png_colours.py "$work/report.png" >/dev/null || { echo "the screenshot is blank"; exit 1; }
cp "$work/report.png" docs/example_report.png
echo "wrote docs/example_report.png ($(wc -c < docs/example_report.png) bytes)"
