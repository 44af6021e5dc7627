#!/usr/bin/env bash
# Renders HTML reports in headless Chromium and fails when a page does not
# show what it should:
#   - the browser exits non-zero or prints an error;
#   - the screenshot is blank (nearly one colour);
#   - the DOM lacks two <svg> pictures or the estimates table;
#   - the DOM holds a <script> element (escaped text must never become one);
#   - laid out in a 1200 px window, or as wide as the printed A4 page with the
#     print rules, an element of the page reaches beyond the page's box or
#     the document is wider than the window (scripts/layout_check.py measures
#     the element boxes in a copy of the report);
#   - a report whose name ends in "_levels95" lacks its 95-percent band;
#   - printed to PDF (A4, the page's own print rules), a report takes more
#     than two pages, or more than three at or near a gage (name "*_gage*"),
#     as the README promises.
#
#   bash scripts/browser_check.sh [REPORT.html ...] [--out DIR]
# With no report given, it builds the example reports from real kelvor2003
# runs (tests/plot/report_from_run_test) and checks those. Screenshots and DOM
# dumps are left in DIR (default build/browser_check).
set -eu
# Paths given are taken from the caller's folder, before moving to the repo.
out=""
reports=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *)
      if [ ! -f "$1" ]; then echo "browser_check: no such report: $1" >&2; exit 2; fi
      reports+=("$(realpath "$1")"); shift ;;
  esac
done
cd "$(dirname "$0")/.."
root=$PWD
[ -n "$out" ] || out="$root/build/browser_check"
mkdir -p "$out"

# Chromium is one of the listed packages.
command -v chromium >/dev/null 2>&1 || bash scripts/install_deps.sh

if [ ${#reports[@]} -eq 0 ]; then
  bash scripts/install_deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(( $(nproc 2>/dev/null || echo 2) > 8 ? 8 : $(nproc 2>/dev/null || echo 2) ))" \
    --target report_from_run_test kelvor >/dev/null
  KELVOR_PLOT_OUT="$out" build/tests/report_from_run_test --gtest_brief=1 >"$out/example_build.log" 2>&1 || {
    cat "$out/example_build.log"
    echo "browser_check: the example reports could not be built"
    exit 1
  }
  # The report of an example run of kelvor estimate on the bundled data, and
  # one whose site id tries to smuggle markup and a byte that is not UTF-8.
  build/kelvor estimate --data data --id 'TALLOW CREEK NEAR BRISKET' --lat 43:12:30 --lon -101:05:00 \
    --area 125.5 --shape 2.75 --slope 12.5 --stations 30 --criterion 2 --html "$out/estimate_report.html" >/dev/null
  build/kelvor estimate --data data --id "$(printf 'A&B <script>alert(1)</script> "q" \377')" --lat 43:12:30 \
    --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5 --html "$out/estimate_hostile.html" >/dev/null
  # Other limit levels (a band of 95 percent) and the widest pool table: 50
  # metric stations around a large basin.
  build/kelvor estimate --data data --id 'TALLOW CREEK NEAR BRISKET' --lat 43:12:30 --lon -101:05:00 \
    --area 125.5 --shape 2.75 --slope 12.5 --stations 50 --criterion 2 --levels 95,80,50 \
    --html "$out/estimate_levels95.html" >/dev/null
  # The README's pictures example: its curve carries a warning above the plot.
  build/kelvor estimate --data data --id 'TALLOW CREEK NEAR BRISKET' --lat 43:12:30 --lon -101:05:00 \
    --area 125.5 --shape 2.75 --slope 12.5 --stations 30 --html "$out/estimate_readme.html" >/dev/null 2>&1
  build/kelvor estimate --data data --units metric --id 'BRISK RIVER AT HOLM FERRY' --lat '41 54 7' \
    --lon '99 23 34 W' --area 60000 --stations 50 --criterion 3 --html "$out/estimate_metric50.html" >/dev/null 2>&1
  # At and near a gage: the extra tables take a page of their own. The long
  # name must not be cut in the pictures' titles.
  build/kelvor estimate --data data --id 'ASH FORK AT THE OLD MILL BRIDGE BELOW THE NORTH FORK CONFLUENCE' --gage 6135400 \
    --html "$out/estimate_at_gage.html" >/dev/null 2>&1
  build/kelvor estimate --data data --id 'ASH FORK ABOVE' --near-gage 6135400 --lat 44:38:00 --lon -104:47:30 \
    --area 105 --stations 50 --html "$out/estimate_near_gage.html" >/dev/null 2>&1
  reports=("$out/example_report.html" "$out/hostile_report.html" "$out/estimate_report.html" "$out/estimate_hostile.html"
           "$out/estimate_levels95.html" "$out/estimate_metric50.html" "$out/estimate_readme.html"
           "$out/estimate_at_gage.html" "$out/estimate_near_gage.html")
fi

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars)
# The sandbox cannot start as root; anyone else keeps it.
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)

failed=0
for report in "${reports[@]}"; do
  name=$(basename "$report" .html)
  png="$out/$name.png" dom="$out/$name.dom.html" log="$out/$name.log"
  rm -f "$png" "$dom"
  profile=$(mktemp -d)
  status=0
  chromium "${flags[@]}" --user-data-dir="$profile" --screenshot="$png" --window-size=1240,1754 \
    "file://$report" >"$log" 2>&1 || status=$?
  if [ "$status" = 0 ]; then
    chromium "${flags[@]}" --user-data-dir="$profile" --dump-dom "file://$report" >"$dom" 2>>"$log" || status=$?
  fi
  # The layout: element boxes against the page, on screen and at print width
  # (186 mm of A4 between the margins at 96 px per inch is 703 px).
  layout=""
  wanted=()
  case "$name" in *_levels95) wanted=(polygon.band95=1) ;; esac
  for media in screen:1200 print:703; do
    [ "$status" = 0 ] || break
    copy="$out/$name.${media%%:*}.measure.html"
    python3 scripts/layout_check.py prepare "$report" "$copy" "${media%%:*}"
    chromium "${flags[@]}" --user-data-dir="$profile" --window-size="${media##*:},1754" --dump-dom "file://$copy" \
      >"$copy.dom" 2>>"$log" || status=$?
    got=$(python3 scripts/layout_check.py verdict "$copy.dom" "${wanted[@]}") || layout="$layout; ${media%%:*}: $got"
  done
  pages=""
  if [ "$status" = 0 ]; then
    pdf="$out/$name.pdf"
    rm -f "$pdf"
    chromium "${flags[@]}" --user-data-dir="$profile" --no-pdf-header-footer --print-to-pdf="$pdf" "file://$report" \
      >>"$log" 2>&1 || status=$?
    # The page tree's count: the largest /Count of the document.
    pages=$(python3 -c 'import re, sys; print(max(map(int, re.findall(rb"/Count (\d+)", open(sys.argv[1], "rb").read())), default=0))' "$pdf" 2>/dev/null || echo 0)
  fi
  most=2
  case "$name" in *_gage*) most=3 ;; esac
  rm -rf "$profile"
  problems=""
  [ -z "$pages" ] || [ "$pages" -ge 1 -a "$pages" -le "$most" ] || problems="$problems; prints on $pages A4 pages, at most $most promised"
  [ "$status" = 0 ] || problems="$problems; chromium exit status $status"
  problems="$problems$layout"
  # Chromium's own chatter about D-Bus and the like is not the page's fault;
  # console errors of the page, failed loads and crashes are.
  if grep -E 'ERROR:CONSOLE|Uncaught|net::ERR|Failed to load|crash' "$log" >/dev/null 2>&1; then
    problems="$problems; browser errors: $(grep -E 'ERROR:CONSOLE|Uncaught|net::ERR|Failed to load|crash' "$log" | head -3 | tr '\n' ' ')"
  fi
  if [ -s "$png" ]; then
    verdict=$(python3 scripts/png_colours.py "$png") || problems="$problems; $verdict"
  else
    problems="$problems; no screenshot"
  fi
  if [ -s "$dom" ]; then
    svgs=$(grep -o '<svg[ >]' "$dom" | wc -l)
    [ "$svgs" -ge 2 ] || problems="$problems; $svgs <svg> pictures in the DOM, expected 2"
    grep -q '<table[^>]*id="estimates"' "$dom" || problems="$problems; no estimates table in the DOM"
    if grep -qi '<script' "$dom"; then problems="$problems; a <script> element is in the DOM"; fi
  else
    problems="$problems; no DOM dump"
  fi
  if [ -n "$problems" ]; then
    echo "FAIL $name${problems}"
    failed=1
  else
    echo "ok   $name: $png ($verdict); every element inside the page at 1200 px and at print width; $pages printed pages${wanted[*]:+, ${wanted[*]}}"
  fi
done
exit $failed
