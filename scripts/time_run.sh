#!/usr/bin/env bash
# Times the whole program on the bundled data for the largest run (50 stations,
# four regressors, criterion 2) and, as the floor, a program that only reads and
# parses the two data files. Prints the median of several runs of each. A
# ratio short of its goal is marked "below goal"; on a loaded machine that is
# expected, so the exit status is 0 unless --strict is given.
#   bash scripts/time_run.sh [--strict] [runs]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
strict=0
if [ "${1:-}" = --strict ]; then strict=1; shift; fi
runs=${1:-15}
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j "$(nproc 2>/dev/null || echo 2)" --target kelvor2003 read_floor >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/data/* "$work"/
cd "$work"

# Median wall time in milliseconds of a command run $runs times with its
# standard input from the file named first.
median_ms() {
  local input=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    if ! "$@" < "$input" > /dev/null; then
      echo "time_run.sh: '$*' failed; a failed run is not timed" >&2
      exit 1
    fi
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f", m/1000}'
}

answers="$root/examples/largest_run.txt"
whole=$(median_ms "$answers" "$root/build-release/kelvor2003")
floor=$(median_ms /dev/null "$root/build-release/read_floor")
echo "whole run (50 stations, 4 regressors, criterion 2): median $whole ms over $runs runs"
echo "reading and parsing the two data files only:         median $floor ms over $runs runs"
awk -v w="$whole" -v f="$floor" -v strict="$strict" 'BEGIN { met = w / f <= 1.8
  printf "ratio whole / floor: %.2f (goal: at most 1.8)%s\n", w / f, met ? "" : ": below goal"
  exit (strict && !met) ? 1 : 0 }'
