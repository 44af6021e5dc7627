#!/usr/bin/env bash
# CPU time of the whole interactive program on the bundled data for the
# largest run (50 stations, four regressors, criterion 2) against the floor:
# a program that only reads and parses the two data files (tools/read_floor.cpp).
# The previous run's reports are removed between runs, outside the timed
# region (truncating them costs more than the run on some disks).
#   bash scripts/time_run.sh [runs] [--strict]     (goal: whole / floor <= 1.25)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=31
for arg in "$@"; do case $arg in --strict) ;; *) runs=$arg ;; esac; done
. "$root/scripts/timing_common.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j 4 --target kelvor2003 read_floor cpu_time >/dev/null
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
finish
