#!/usr/bin/env bash
# Times `kelvor cv` over the full default grid (63 configurations x 664
# stations x 6 T) on the bundled data, in CPU time unless said otherwise:
#   - the GLS kernels against the ones they replaced: the whole grid on one
#     thread both ways (goal >= 1.3 x), summary and residual rows compared
#     byte for byte;
#   - the work a station's validation shares (the database without it as a
#     view, one ranking and one correlation matrix per criterion) against
#     sharing nothing (bench/cv_bench.cpp, 12 stations; goal >= 1.1 x);
#   - the cost per estimate against `kelvor batch` per site (50 stations,
#     criterion 2; goal <= 1.2) and the like-for-like single configuration;
#   - the scaling from one thread to `threads` (at most 8), in wall time
#     (goal >= 0.7 x threads), with the summaries of both compared.
# A figure short of its goal is marked "below goal"; on a loaded machine that
# is expected, so the exit status is 0 unless --strict is given (a difference
# in the output always fails).
#   bash scripts/time_cv.sh [--strict] [threads]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
cores=$(nproc 2>/dev/null || echo 2)
threads=$(( cores < 8 ? cores : 8 ))
for arg in "$@"; do case $arg in --strict) ;; *) threads=$arg ;; esac; done
. "$root/scripts/timing_common.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF -DKELVOR_BENCH=ON >/dev/null
cmake --build "$root/build-release" -j 4 --target kelvor kelvor_reference kelvor_bench cpu_time >/dev/null
bin="$root/build-release"
kelvor="$bin/kelvor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sites the stations make: their own d m s and 10^log of area, shape, slope.
awk 'NR > 1 { printf "%s,%d:%d:%d,-%d:%d:%d,%.9g,%.9g,%.9g\n", $1, $2, $3, $4, $5, $6, $7, 10^$9, 10^$13, 10^$12 }
     BEGIN { print "id,lat,lon,area,shape,slope" }' "$root/data/mv664.dat" > "$work/sites.csv"
n_sites=$(( $(wc -l < "$work/sites.csv") - 1 ))

batch=$(cpu_ms /dev/null "$kelvor" batch "$work/sites.csv" --data "$root/data" --stations 50 --criterion 2 --threads 1 -o "$work/b.csv")
cv50=$(cpu_ms /dev/null "$kelvor" cv --data "$root/data" --threads 1 --criteria 2 --stations 50 --regressors all -o "$work/cv50.csv")
cv1=$(cpu_ms /dev/null "$kelvor" cv --data "$root/data" --threads 1 -o "$work/cv1.csv" --residuals "$work/r1.csv")
cvold=$(cpu_ms /dev/null "$bin/bench/kelvor_reference" cv --data "$root/data" --threads 1 -o "$work/cvold.csv" --residuals "$work/rold.csv")
cmp -s "$work/cv1.csv" "$work/cvold.csv" && cmp -s "$work/r1.csv" "$work/rold.csv" ||
  { echo "time_cv: the two kernels gave different validations" >&2; exit 1; }
wall1=$(wall_ms "$kelvor" cv --data "$root/data" --threads 1 -o "$work/w1.csv")
walln=$(wall_ms "$kelvor" cv --data "$root/data" --threads "$threads" -o "$work/cvn.csv")
cmp -s "$work/cv1.csv" "$work/cvn.csv" || { echo "time_cv: 1 and $threads threads gave different summaries" >&2; exit 1; }

share=() plain=()
for _ in 1 2 3; do
  out=$("$bin/bench/kelvor_bench" --benchmark_filter=BM_cv_12_stations --benchmark_format=csv 2>/dev/null)
  share+=("$(echo "$out" | awk -F, '/BM_cv_12_stations\/0/ {print $4}')")
  plain+=("$(echo "$out" | awk -F, '/BM_cv_12_stations\/1/ {print $4}')")
done
read -r sm slo shi <<< "$(stats "${share[@]}")"
read -r pm plo phi <<< "$(stats "${plain[@]}")"

configs=63  # 3 criteria x 7 pools x (all stepwise, all same, area)
r_kernels=$(awk -v a="$cvold" -v b="$cv1" 'BEGIN { printf "%.2f", a / b }')
r_share=$(awk -v a="$pm" -v b="$sm" 'BEGIN { printf "%.2f", a / b }')
per_site=$(awk -v b="$batch" -v n="$n_sites" 'BEGIN { printf "%.3f", b / n }')
per_est=$(awk -v c="$cv1" -v n="$n_sites" -v k="$configs" 'BEGIN { printf "%.3f", c / (n * k) }')
r_cost=$(awk -v a="$per_est" -v b="$per_site" 'BEGIN { printf "%.2f", a / b }')
speedup=$(awk -v a="$wall1" -v b="$walln" 'BEGIN { printf "%.2f", a / b }')
goal_speedup=$(awk -v t="$threads" 'BEGIN { printf "%.1f", 0.7 * t }')
echo "cv, full default grid, 1 thread, CPU: $cv1 ms new kernels, $cvold ms old; summary and residuals identical"
echo "  kernels old / new: $r_kernels (goal >= 1.3) $(verdict "$r_kernels" ge 1.3)"
echo "cv work of 12 stations (benchmark, CPU, median of 3): shared $sm ms ($slo to $shi), nothing shared $pm ms ($plo to $phi)"
echo "  nothing shared / shared: $r_share (goal >= 1.1) $(verdict "$r_share" ge 1.1)"
echo "batch, 1 thread, $n_sites sites (50 stations, criterion 2): $batch ms CPU, $per_site ms per site"
echo "cv per estimate: $per_est ms; cv / batch: $r_cost (goal <= 1.2) $(verdict "$r_cost" le 1.2)"
echo "cv, criterion 2, 50 stations, all regressors, 1 thread: $cv50 ms CPU, $(awk -v c="$cv50" -v b="$batch" 'BEGIN { printf "%.2f", c / b }') x batch"
echo "cv on $threads threads, wall: $walln ms against $wall1 ms on one: speed-up $speedup (goal >= $goal_speedup) $(verdict "$speedup" ge "$goal_speedup")"
finish
