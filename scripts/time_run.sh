#!/usr/bin/env bash
# CPU time of the whole interactive program on the bundled data for the
# largest run (50 stations, four regressors, criterion 2) against the floor:
# a program that only reads and parses the two data files (tools/read_floor.cpp).
# The previous run's reports are removed between runs, outside the timed
# region (truncating them costs more than the run on some disks). Then one
# `kelvor estimate` process on the same site with its database image cache
# against the same with --no-cache (the cache folder a temporary one).
#   bash scripts/time_run.sh [runs] [--strict]
# Goals: whole / floor <= 1.25; a cached estimate process at most 0.55 x the
# process before the faster kernels, reading and cache: give that program as
# KELVOR_BEFORE=/path/to/old/kelvor to time it alternately in the same run.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=31
for arg in "$@"; do case $arg in --strict) ;; *) runs=$arg ;; esac; done
. "$root/scripts/timing_common.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j 4 --target kelvor2003 kelvor read_floor cpu_time >/dev/null
bin="$root/build-release"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/data/* "$work"/
cd "$work"

answers="$root/examples/largest_run.txt"
whole=() floor=()
for _ in $(seq "$runs"); do
  rm -f full.txt summary.txt stations.txt
  whole+=("$(cpu_ms "$answers" "$bin/kelvor2003")")
  floor+=("$(cpu_ms /dev/null "$bin/read_floor")")
done
read -r wm wlo whi <<< "$(stats "${whole[@]}")"
read -r fm flo fhi <<< "$(stats "${floor[@]}")"
ratio=$(awk -v w="$wm" -v f="$fm" 'BEGIN { printf "%.2f", w / f }')
echo "kelvor2003, the largest run: CPU median $wm ms (runs $wlo to $whi) over $runs runs"
echo "reading the two data files only:  CPU median $fm ms (runs $flo to $fhi)"
echo "ratio whole / floor: $ratio (goal: at most 1.25) $(verdict "$ratio" le 1.25)"

export XDG_CACHE_HOME="$work/cache"
site="estimate --id T --lat 43:12:30 --lon -101:05:00 --area 125.5 --shape 2.75 --slope 12.5 --stations 50 --criterion 2 --data $root/data"
# shellcheck disable=SC2086
"$bin/kelvor" $site > /dev/null  # writes the image
cached=() parsed=() before=()
for _ in $(seq "$runs"); do
  # shellcheck disable=SC2086
  cached+=("$(cpu_ms /dev/null "$bin/kelvor" $site)")
  # shellcheck disable=SC2086
  parsed+=("$(cpu_ms /dev/null "$bin/kelvor" $site --no-cache)")
  # shellcheck disable=SC2086
  if [ -n "${KELVOR_BEFORE:-}" ]; then before+=("$(cpu_ms /dev/null "$KELVOR_BEFORE" $site)"); fi
done
read -r cm clo chi <<< "$(stats "${cached[@]}")"
read -r pm plo phi <<< "$(stats "${parsed[@]}")"
echo "kelvor estimate, one site (50 stations, criterion 2): CPU median $cm ms from the cache ($clo to $chi), $pm ms parsing the text ($plo to $phi)"
echo "  cached / parsed: $(awk -v c="$cm" -v p="$pm" 'BEGIN { printf "%.2f", c / p }')"
if [ -n "${KELVOR_BEFORE:-}" ]; then
  read -r bm blo bhi <<< "$(stats "${before[@]}")"
  r=$(awk -v c="$cm" -v b="$bm" 'BEGIN { printf "%.2f", c / b }')
  echo "  the program before: $bm ms ($blo to $bhi); cached / before: $r (goal: at most 0.55) $(verdict "$r" le 0.55)"
fi
finish
