#!/usr/bin/env bash
# Times `kelvor batch` over the 664 bundled stations' own positions (50
# stations, criterion 2, drainage area, slope and shape), in CPU time:
#   - against the old main built side by side (old_build in timing_common.sh):
#     one estimate() (benchmark; goal: at most 0.6 x the old) and the whole
#     batch on one thread (goal: at most 0.65 x), with both batches' output
#     compared byte for byte, English and metric; the same estimate() on the
#     128-bit kernels (KELVOR_KERNELS=128) for the record;
#   - the 50 x 50 inverse on each kernel path against the peak of separate
#     multiplies and adds on registers of its width (benchmark, GMAC/s);
#   - the batch's cost per site against estimate() at the same sites, in one
#     process on a loaded database (benchmark BM_estimate_own_sites; goal
#     <= 1.1: reading, writing and scheduling add almost nothing);
#   - the batch on all cores, in wall time (goal: a speed-up of at least 0.7 x
#     the cores, up to 8);
#   - 664 separate kelvor2003 runs on the same sites (for the README).
# A figure short of its goal is marked "below goal"; on a loaded machine that
# is expected, so the exit status is 0 unless --strict is given (a difference
# in the output always fails). The memory of a long batch is measured by
# scripts/time_batch_memory.sh.
#   bash scripts/time_batch.sh [--strict] [runs]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
for arg in "$@"; do case $arg in --strict) ;; *) runs=$arg ;; esac; done
. "$root/scripts/timing_common.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF -DKELVOR_BENCH=ON >/dev/null
cmake --build "$root/build-release" -j 4 --target kelvor kelvor2003 kelvor_bench cpu_time >/dev/null
bin="$root/build-release"
old=$(old_build kelvor kelvor_bench)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sites: each station's own degrees, minutes and seconds and 10 raised to
# its stored logarithms.
awk 'NR > 1 && NF >= 22 {
       printf "%s,%s %s %s,%s %s %s W,%.9g,%.9g,%.9g\n", $1, $2, $3, $4, $5, $6, $7, 10^$9, 10^$13, 10^$12
     }' "$root/data/mv664.dat" > "$work/body.csv"
{ echo "id,lat,lon,area,shape,slope"; cat "$work/body.csv"; } > "$work/sites.csv"
n=$(wc -l < "$work/body.csv")

# CPU microseconds of one estimate() by a benchmark binary.
estimate_us() {
  "$1" --benchmark_filter=BM_estimate_50_c2_all --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_estimate_50_c2_all/ {print $4}'
}
# CPU microseconds a site of estimate() at every station's own site. Long
# enough for several passes: a run of one pass, the benchmark's first probe,
# reads about 1.3 x slower here, and the batch itself shows no such start.
own_sites_us() {
  "$1" --benchmark_filter=BM_estimate_own_sites --benchmark_min_time=2 --benchmark_format=csv 2>/dev/null |
    awk -F, -v n="$n" '/BM_estimate_own_sites/ {print $4 * 1000 / n}'
}
est_new=() est_old=() est_128=() one_new=() one_old=() sites_new=()
for _ in $(seq "$runs"); do
  est_new+=("$(estimate_us "$bin/bench/kelvor_bench")")
  sites_new+=("$(own_sites_us "$bin/bench/kelvor_bench")")
  est_old+=("$(estimate_us "$old/bench/kelvor_bench")")
  est_128+=("$(KELVOR_KERNELS=128 estimate_us "$bin/bench/kelvor_bench")")
  one_new+=("$(cpu_ms /dev/null "$bin/kelvor" batch "$work/sites.csv" --data "$root/data" --stations 50 --criterion 2 --threads 1 --no-cache -o "$work/new.csv")")
  one_old+=("$(cpu_ms /dev/null "$old/kelvor" batch "$work/sites.csv" --data "$root/data" --stations 50 --criterion 2 --threads 1 --no-cache -o "$work/old.csv")")
done
cmp -s "$work/new.csv" "$work/old.csv" || { echo "time_batch: the old and new code gave different batches" >&2; exit 1; }
# GMAC/s of the inverse on the process's path (/0) and the 128-bit one (/2), and the peaks.
"$bin/bench/kelvor_bench" --benchmark_filter='BM_invert_50/[02]|BM_peak' --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_/ { gsub(/"/, "", $1); for (k = 1; k <= NF; ++k) if ($k ~ /^[0-9.e+]+$/) last = $k; rate[$1] = last }
           END { p4 = rate["BM_peak/4"]; p8 = rate["BM_peak/8"]; i0 = rate["BM_invert_50/0"]; i2 = rate["BM_invert_50/2"]
                 printf "50 x 50 inverse: 128-bit path %.2f GMAC/s, %.2f of the 128-bit peak (%.1f); widest path %.2f GMAC/s, %.2f of the 256-bit peak (%.1f)\n", i2, i2 / p4, p4, i0, i0 / p8, p8 }' 
rows=$(($(wc -l < "$work/new.csv") - 1))
[ "$rows" = $((n * 6)) ] || { echo "batch wrote $rows rows, expected $((n * 6))"; exit 1; }
"$bin/kelvor" batch "$work/sites.csv" --data "$root/data" --units metric --stations 30 --criterion 3 --threads 4 -o "$work/new_m.csv" 2>/dev/null
"$old/kelvor" batch "$work/sites.csv" --data "$root/data" --units metric --stations 30 --criterion 3 --threads 4 -o "$work/old_m.csv" 2>/dev/null
cmp -s "$work/new_m.csv" "$work/old_m.csv" || { echo "time_batch: the old and new code gave different metric batches" >&2; exit 1; }

best_wall=""
for _ in $(seq "$runs"); do
  t=$(wall_ms "$bin/kelvor" batch "$work/sites.csv" --data "$root/data" --stations 50 --criterion 2 --threads "$jobs" -o "$work/all.csv")
  if [ -z "$best_wall" ] || [ "$t" -lt "$best_wall" ]; then best_wall=$t; fi
done
best_one_wall=$(wall_ms "$bin/kelvor" batch "$work/sites.csv" --data "$root/data" --stations 50 --criterion 2 --threads 1 -o "$work/one.csv")

# 664 separate interactive runs, each in its own copy of the data.
mkdir "$work/legacy"
cp "$root"/data/* "$work/legacy/"
awk -F, '{ split($2, la, " "); split($3, lo, " ");
           printf "3\nf.txt\ns.txt\nd.txt\nE\n%s\n%s %s %s\n%s %s %s\n%s %s %s\n50\nN\n2\n", $1, la[1], la[2], la[3], lo[1], lo[2], lo[3], $4, $5, $6 > ("'"$work/legacy/"'" NR ".ans") }' "$work/body.csv"
legacy=$(cd "$work/legacy" && cpu_ms /dev/null bash -c 'for k in $(seq '"$n"'); do "$0" < "$k.ans" > /dev/null || exit 1; done' "$bin/kelvor2003")

read -r en enlo enhi <<< "$(stats "${est_new[@]}")"
read -r eo eolo eohi <<< "$(stats "${est_old[@]}")"
read -r e1 e1lo e1hi <<< "$(stats "${est_128[@]}")"
read -r sn snlo snhi <<< "$(stats "${sites_new[@]}")"
read -r bn bnlo bnhi <<< "$(stats "${one_new[@]}")"
read -r bo bolo bohi <<< "$(stats "${one_old[@]}")"
r_est=$(awk -v a="$en" -v b="$eo" 'BEGIN { printf "%.2f", a / b }')
r_est128=$(awk -v a="$e1" -v b="$eo" 'BEGIN { printf "%.2f", a / b }')
r_batch=$(awk -v a="$bn" -v b="$bo" 'BEGIN { printf "%.2f", a / b }')
per_site=$(awk -v b="$bn" -v n="$n" 'BEGIN { printf "%.0f", b * 1000 / n }')
r_site=$(awk -v s="$per_site" -v e="$sn" 'BEGIN { printf "%.2f", s / e }')
cores=$(( jobs < 8 ? jobs : 8 ))
speedup=$(awk -v a="$best_one_wall" -v b="$best_wall" 'BEGIN { printf "%.2f", a / b }')
goal_speedup=$(awk -v c="$cores" 'BEGIN { printf "%.2f", 0.7 * c }')
echo "CPU time, median of $runs runs (smallest to largest), old and new code alternately:"
echo "one estimate() (benchmark, 50 stations, criterion 2): new $en us ($enlo to $enhi), old $eo us ($eolo to $eohi)"
echo "  new / old: $r_est (goal: at most 0.6) $(verdict "$r_est" le 0.6); on the 128-bit kernels $e1 us ($e1lo to $e1hi): $r_est128"
echo "kelvor batch, $n sites, 1 thread, text parsed: new $bn ms ($bnlo to $bnhi), old $bo ms ($bolo to $bohi); output identical"
echo "  new / old: $r_batch (goal: at most 0.65) $(verdict "$r_batch" le 0.65)"
echo "  per site $per_site us: $r_site x estimate() at the same sites, $(printf '%.0f' "$sn") us ($(printf '%.0f' "$snlo") to $(printf '%.0f' "$snhi")) (goal <= 1.1) $(verdict "$r_site" le 1.1)"
echo "kelvor batch on $jobs threads, wall: $best_wall ms against $best_one_wall ms on one: speed-up $speedup (goal >= $goal_speedup) $(verdict "$speedup" ge "$goal_speedup")"
echo "$n separate kelvor2003 runs: $legacy ms CPU ($(awk -v l="$legacy" -v n="$n" 'BEGIN { printf "%.1f", l / n }') ms per site)"
finish
