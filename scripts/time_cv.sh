#!/usr/bin/env bash
# Times `kelvor cv` over the full default grid (42 configurations x 664
# stations x 6 T) on the bundled data against `kelvor batch` over the 664
# stations' own sites (50 stations, criterion 2), and the scaling of cv from one
# thread to all cores (at most 8). Prints the wall times, the cost per estimate
# of each and the ratios the goals are set on:
#   cv per estimate / batch per site <= 1.2, speed-up >= 0.7 x threads.
# A figure short of its goal is marked "below goal"; on a loaded machine that
# is expected, so the exit status is 0 unless --strict is given.
#   bash scripts/time_cv.sh [--strict] [threads]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
strict=0
if [ "${1:-}" = --strict ]; then strict=1; shift; fi
cores=$(nproc 2>/dev/null || echo 2)
threads=${1:-$(( cores < 8 ? cores : 8 ))}
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j "$threads" --target kelvor >/dev/null
kelvor="$root/build-release/kelvor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sites the stations make: their own d m s and 10^log of area, shape, slope.
awk 'NR > 1 { printf "%s,%d:%d:%d,-%d:%d:%d,%.9g,%.9g,%.9g\n", $1, $2, $3, $4, $5, $6, $7, 10^$9, 10^$13, 10^$12 }
     BEGIN { print "id,lat,lon,area,shape,slope" }' "$root/data/mv664.dat" > "$work/sites.csv"
n_sites=$(( $(wc -l < "$work/sites.csv") - 1 ))

seconds() {  # wall seconds of a command
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  awk -v ns=$(( end - start )) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

batch=$(seconds "$kelvor" batch "$work/sites.csv" --data "$root/data" --stations 50 --criterion 2 --threads 1 -o "$work/b.csv")
# The same configuration as the batch, for a like-for-like figure.
cv50=$(seconds "$kelvor" cv --data "$root/data" --threads 1 --criteria 2 --stations 50 --regressors all -o "$work/cv50.csv")
cv1=$(seconds "$kelvor" cv --data "$root/data" --threads 1 -o "$work/cv1.csv")
cvn=$(seconds "$kelvor" cv --data "$root/data" --threads "$threads" -o "$work/cvn.csv")
cmp -s "$work/cv1.csv" "$work/cvn.csv" || { echo "time_cv: 1 and $threads threads gave different summaries" >&2; exit 1; }
configs=42
awk -v b="$batch" -v c50="$cv50" -v c1="$cv1" -v cn="$cvn" -v n="$n_sites" -v k="$configs" -v t="$threads" -v strict="$strict" 'BEGIN {
  per_site = b / n * 1000; per_est = c1 / (n * k) * 1000; ratio = per_est / per_site; speedup = c1 / cn
  printf "batch, 1 thread, %d sites (50 stations, criterion 2): %.2f s, %.3f ms per site\n", n, b, per_site
  printf "cv, 1 thread, %d x %d estimates: %.2f s, %.3f ms per estimate\n", k, n, c1, per_est
  printf "cv, 1 thread, criterion 2, 50 stations, all regressors: %.2f s, %.3f ms per estimate, %.2f x batch\n", c50, c50 / n * 1000, c50 / b
  met_speedup = speedup >= 0.7 * t; met_ratio = ratio <= 1.2
  printf "cv, %d threads: %.2f s; speed-up %.2f (goal >= %.1f)%s\n", t, cn, speedup, 0.7 * t, met_speedup ? "" : ": below goal"
  printf "cost per estimate, cv / batch: %.2f (goal <= 1.2)%s\n", ratio, met_ratio ? "" : ": below goal"
  exit (strict && !(met_ratio && met_speedup)) ? 1 : 0 }'
