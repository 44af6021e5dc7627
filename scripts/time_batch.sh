#!/usr/bin/env bash
# Times `kelvor batch` over the 664 bundled stations' own positions (50
# stations, criterion 2, drainage area, slope and shape) against
#   - 664 x the engine's one-estimate benchmark (goal: batch cost per site at
#     most 1.1 x one estimate: reading, writing and scheduling add almost nothing),
#   - 664 separate kelvor2003 runs on the same sites (for the README),
#   - itself on all cores (goal: a speed-up of at least 0.7 x the cores, up to 8).
# A figure short of its goal is marked "below goal"; on a loaded machine that
# is expected, so the exit status is 0 unless --strict is given.
#   bash scripts/time_batch.sh [--strict]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
strict=0
if [ "${1:-}" = --strict ]; then strict=1; shift; fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF -DKELVOR_BENCH=ON >/dev/null
cmake --build "$root/build-release" -j "$jobs" --target kelvor kelvor2003 kelvor_bench >/dev/null
bin="$root/build-release"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sites: each station's own degrees, minutes and seconds and 10 raised to
# its stored logarithms.
awk 'NR > 1 && NF >= 22 {
       printf "%s,%s %s %s,%s %s %s W,%.9g,%.9g,%.9g\n", $1, $2, $3, $4, $5, $6, $7, 10^$9, 10^$13, 10^$12
     }' "$root/data/mv664.dat" > "$work/body.csv"
{ echo "id,lat,lon,area,shape,slope"; cat "$work/body.csv"; } > "$work/sites.csv"
n=$(wc -l < "$work/body.csv")

ms_of() {  # wall milliseconds of a command
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
best_of_3() {
  local best=""
  for _ in 1 2 3; do
    local t
    t=$(ms_of "$@")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

estimate_us=$("$bin/bench/kelvor_bench" --benchmark_filter=BM_estimate_50_c2_all --benchmark_min_time=1 \
  --benchmark_format=csv 2>/dev/null | awk -F, '/BM_estimate_50_c2_all/ {print $3}')
run_batch() { "$bin/kelvor" batch "$work/sites.csv" --data "$root/data" --stations 50 --criterion 2 "$@" -o "$work/out.csv"; }
one=$(best_of_3 run_batch --threads 1)
all_threads=$jobs
all=$(best_of_3 run_batch --threads "$all_threads")
rows=$(($(wc -l < "$work/out.csv") - 1))
[ "$rows" = $((n * 6)) ] || { echo "batch wrote $rows rows, expected $((n * 6))"; exit 1; }

# 664 separate interactive runs, each in its own copy of the data.
mkdir "$work/legacy"
cp "$root"/data/* "$work/legacy/"
awk -F, '{ split($2, la, " "); split($3, lo, " ");
           printf "3\nf.txt\ns.txt\nd.txt\nE\n%s\n%s %s %s\n%s %s %s\n%s %s %s\n50\nN\n2\n", $1, la[1], la[2], la[3], lo[1], lo[2], lo[3], $4, $5, $6 > ("'"$work/legacy/"'" NR ".ans") }' "$work/body.csv"
legacy_runs() {
  (cd "$work/legacy" && for k in $(seq "$n"); do "$bin/kelvor2003" < "$k.ans" > /dev/null || exit 1; done)
}
legacy=$(ms_of legacy_runs)

awk -v n="$n" -v est="$estimate_us" -v one="$one" -v all="$all" -v legacy="$legacy" -v cores="$all_threads" -v strict="$strict" 'BEGIN {
  per_site = one * 1000 / n
  goal_speedup = 0.7 * (cores < 8 ? cores : 8)
  met_cost = per_site / est <= 1.1; met_speedup = one / all >= goal_speedup
  printf "one estimate() (benchmark, 50 stations, criterion 2):  %8.0f us\n", est
  printf "kelvor batch, %d sites, 1 thread:                    %8.0f ms  (%.0f us per site, %.2f x one estimate; goal <= 1.1)%s\n", n, one, per_site, per_site / est, met_cost ? "" : ": below goal"
  printf "kelvor batch, %d sites, %d threads:                   %8.0f ms  (speed-up %.2f; goal >= %.2f)%s\n", n, cores, all, one / all, goal_speedup, met_speedup ? "" : ": below goal"
  printf "%d separate kelvor2003 runs:                         %8.0f ms  (%.1f ms per site)\n", n, legacy, legacy / n
  exit (strict && !(met_cost && met_speedup)) ? 1 : 0
}'
