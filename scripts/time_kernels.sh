#!/usr/bin/env bash
# CPU time of the GLS kernels on each vector path against the old code built
# side by side (old_build in timing_common.sh; by default main before the
# column-blocked kernels, commit 4be0454), pinned to one core, old and new
# alternately, and the fraction of each path's measured peak they reach,
# counted in real multiply-adds (63,748 for the inverse of order 50):
#   BM_invert_50   the inverse of order 50 (/0 the process's path, /2 the 128-bit one)
#   BM_factor_50   its factor alone (the rest is the factor's inverse and binv' binv)
#   BM_estimate_50_c2_all  one estimate() of the largest pool
#   BM_peak/4, /8  independent multiply-then-add pairs on 128 and 256 bits
#   BM_invert_lanes_50/128, /256  a path's lanes full of inverses of order 50,
#                  side by side (one matrix per lane), per call and per matrix
#   BM_invert_lanes_count_50/PATH/COUNT/TOGETHER  COUNT of them, through
#                  invert_lanes (TOGETHER 0: few go one by one) or the lane
#                  kernel whatever the count (1)
#   bash scripts/time_kernels.sh [rounds] [--strict]
# Goals: the 128-bit inverse at 0.8 of the 128-bit peak or better; the
# 128-bit lane kernel at 0.8 of it per matrix or better.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
for arg in "$@"; do case $arg in --strict) ;; *) runs=$arg ;; esac; done
export KELVOR_OLD_COMMIT=${KELVOR_OLD_COMMIT:-4be0454}
. "$root/scripts/timing_common.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF -DKELVOR_BENCH=ON >/dev/null
cmake --build "$root/build-release" -j 4 --target kelvor_bench >/dev/null
bin="$root/build-release"
old=$(old_build kelvor_bench)
cpu=${KELVOR_TIMING_CPU:-$(($(nproc) - 1))}

# "name cpu_time" lines of the benchmarks named (one run each: the CSV
# reporter wants the same counters on every line of a run).
bench() {
  local b=$1 name
  shift
  for name in "$@"; do
    taskset -c "$cpu" "$b" --benchmark_filter="^$name\$" --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
      awk -F, '/^"BM_/ { gsub(/"/, "", $1); print $1, $4 }'
  done
}
: > "$bin/kernels_new.txt"
: > "$bin/kernels_old.txt"
for _ in $(seq "$runs"); do
  bench "$bin/bench/kelvor_bench" BM_invert_50/0 BM_invert_50/2 BM_factor_50/0 BM_factor_50/2 BM_peak/4 BM_peak/8 \
    BM_estimate_50_c2_all >> "$bin/kernels_new.txt"
  bench "$bin/bench/kelvor_bench" BM_invert_lanes_50/128 BM_invert_lanes_50/256 >> "$bin/kernels_new.txt"
  for c in 1 2 3 4 5 6 7 8; do
    for p in 128 256; do
      [ "$p" = 128 ] && [ "$c" -gt 4 ] && continue
      bench "$bin/bench/kelvor_bench" "BM_invert_lanes_count_50/$p/$c/0" "BM_invert_lanes_count_50/$p/$c/1" >> "$bin/kernels_new.txt"
    done
  done
  bench "$old/bench/kelvor_bench" BM_invert_50/0 BM_invert_50/2 BM_estimate_50_c2_all >> "$bin/kernels_old.txt"
  KELVOR_KERNELS=128 bench "$bin/bench/kelvor_bench" BM_estimate_50_c2_all | sed 's/^BM_/BM128_/' >> "$bin/kernels_new.txt"
  KELVOR_KERNELS=128 bench "$old/bench/kelvor_bench" BM_estimate_50_c2_all | sed 's/^BM_/BM128_/' >> "$bin/kernels_old.txt"
done
# shellcheck disable=SC2046  # one number a word
med() { stats $(awk -v n="$1" '$1 == n { print $2 }' "$2"); }
rd() { read -r m lo hi <<< "$(med "$1" "$2")"; echo "$m"; }
peak4=$(rd BM_peak/4 "$bin/kernels_new.txt")
peak8=$(rd BM_peak/8 "$bin/kernels_new.txt")
# A round of the peak benchmark is 1,000 rounds of 12 pairs of 4 or 8 lanes.
g4=$(awk -v t="$peak4" 'BEGIN { printf "%.1f", 48000 / t }')
g8=$(awk -v t="$peak8" 'BEGIN { if (t > 0) printf "%.1f", 96000 / t }')  # empty without AVX2
macs=63748
line() {  # label, benchmark, peak GMAC/s
  local n o
  n=$(rd "$2" "$bin/kernels_new.txt")
  o=$(rd "$2" "$bin/kernels_old.txt")
  read -r _ lo hi <<< "$(med "$2" "$bin/kernels_new.txt")"
  awk -v l="$1" -v n="$n" -v lo="$lo" -v hi="$hi" -v o="$o" -v m="$macs" -v p="$3" 'BEGIN {
    g = m / n; printf "%s: new %.0f ns (%.0f to %.0f), old %.0f ns: %.2f; %.2f GMAC/s, %.2f of the peak (%.1f)\n",
      l, n, lo, hi, o, n / o, g, g / p, p }'
}
echo "CPU time per call, median of $runs rounds (smallest to largest), on CPU $cpu, old and new alternately:"
echo "peaks: 128-bit $g4 GMAC/s, 256-bit ${g8:-(no AVX2)} GMAC/s"
line "inverse of order 50, 128-bit path" BM_invert_50/2 "$g4"
f128=$(awk -v n="$(rd BM_invert_50/2 "$bin/kernels_new.txt")" -v m="$macs" -v p="$g4" 'BEGIN { printf "%.2f", m / n / p }')
echo "  128-bit fraction of the peak: $f128 (goal: at least 0.8) $(verdict "$f128" ge 0.8)"
if [ -n "$g8" ]; then
  line "inverse of order 50, process's path" BM_invert_50/0 "$g8"
fi
for p in 2 0; do
  f=$(rd "BM_factor_50/$p" "$bin/kernels_new.txt")
  i=$(rd "BM_invert_50/$p" "$bin/kernels_new.txt")
  awk -v p="$p" -v f="$f" -v i="$i" 'BEGIN {
    printf "  %s: the factor %.0f ns (20,824 multiply-adds, %.2f GMAC/s), the rest %.0f ns (42,924, %.2f GMAC/s)\n",
      (p == 2 ? "128-bit" : "process'"'"'s path"), f, 20824 / f, i - f, 42924 / (i - f) }'
done
# The lane kernel: each lane a whole inverse, so a matrix costs the call's
# time over the lanes filled.
lanes() {  # path bits, lanes, peak GMAC/s
  local c n
  n=$(rd "BM_invert_lanes_50/$1" "$bin/kernels_new.txt")
  [ -n "$n" ] || return 0
  read -r _ lo hi <<< "$(med "BM_invert_lanes_50/$1" "$bin/kernels_new.txt")"
  awk -v b="$1" -v l="$2" -v n="$n" -v lo="$lo" -v hi="$hi" -v m="$macs" -v p="$3" \
    -v one="$(rd "BM_invert_50/$([ "$1" = 128 ] && echo 2 || echo 0)" "$bin/kernels_new.txt")" 'BEGIN {
    g = m * l / n
    printf "lane kernel, %s-bit path, %d lanes: %.0f ns a call (%.0f to %.0f), %.0f ns a matrix, %.2f GMAC/s, %.2f of the peak (%.1f); one by one %.0f ns a matrix: %.2f\n",
      b, l, n, lo, hi, n / l, g, g / p, p, one, n / l / one }'
  printf '  %s-bit, ns a matrix by count (invert_lanes / the lane kernel alone):' "$1"
  for c in $(seq 1 "$2"); do
    printf ' %d: %.0f / %.0f;' "$c" \
      "$(awk -v t="$(rd "BM_invert_lanes_count_50/$1/$c/0" "$bin/kernels_new.txt")" -v c="$c" 'BEGIN { print t / c }')" \
      "$(awk -v t="$(rd "BM_invert_lanes_count_50/$1/$c/1" "$bin/kernels_new.txt")" -v c="$c" 'BEGIN { print t / c }')"
  done
  echo
}
lanes 128 4 "$g4"
fl=$(awk -v n="$(rd BM_invert_lanes_50/128 "$bin/kernels_new.txt")" -v m="$macs" -v p="$g4" 'BEGIN { printf "%.2f", m * 4 / n / p }')
echo "  128-bit lane kernel: at least 0.8 of the 128-bit peak: $fl $(verdict "$fl" ge 0.8)"
if [ -n "$g8" ]; then
  lanes 256 8 "$g8"
fi
for b in BM_estimate_50_c2_all BM128_estimate_50_c2_all; do
  n=$(rd "$b" "$bin/kernels_new.txt")
  o=$(rd "$b" "$bin/kernels_old.txt")
  awk -v b="$b" -v n="$n" -v o="$o" 'BEGIN {
    printf "one estimate(), 50 stations, criterion 2%s: new %.1f us, old %.1f us: %.2f\n",
      (b ~ /128/ ? ", both on the 128-bit path" : ""), n, o, n / o }'
done
finish
