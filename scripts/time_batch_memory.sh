#!/usr/bin/env bash
# Measures `kelvor batch` on a long sites file: peak resident memory and the
# cost per site, for a reference batch and for the long one, in one run.
# The sites cycle through the 664 bundled stations' own positions and basins
# (criterion 1, 30 stations, the defaults), each row with its own id.
# Goals:
#   - peak resident memory of the long batch below 300 MB (memory flat in
#     the number of rows: it streams them through a bounded window);
#   - CPU time per site of the long batch at most 1.1 x the reference's
#     (reading, ordering and writing a million rows add nothing per site).
# Prints the figures and "below goal" for each goal missed; exits 1 for a
# missed goal only with --strict.
#   bash scripts/time_batch_memory.sh [--rows N] [--reference N] [--threads N] [--strict]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
rows=1000000
reference=20000
threads=$(nproc 2>/dev/null || echo 2)
[ "$threads" -gt 8 ] && threads=8
strict=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift 2 ;;
    --reference) reference=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --strict) strict=1; shift ;;
    *) echo "usage: $0 [--rows N] [--reference N] [--threads N] [--strict]" >&2; exit 2 ;;
  esac
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')" >&2; exit 2; }

cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j "$threads" --target kelvor >/dev/null
kelvor="$root/build-release/kelvor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# N rows cycling through the stations' own sites.
make_sites() {
  awk -v n="$1" 'NR > 1 && NF >= 22 {
         s[k++] = sprintf("%s %s %s,%s %s %s W,%.9g,%.9g,%.9g", $2, $3, $4, $5, $6, $7, 10^$9, 10^$13, 10^$12)
       }
       END { print "id,lat,lon,area,shape,slope"; for (i = 0; i < n; ++i) printf "S%d,%s\n", i + 1, s[i % k] }' \
      "$root/data/mv664.dat"
}

# Runs a batch of N rows; prints "peak_kb cpu_seconds wall_seconds".
measure() {
  local n=$1
  make_sites "$n" > "$work/sites.csv"
  /usr/bin/time -f "%M %U %S %e" -o "$work/time.txt" \
    "$kelvor" batch "$work/sites.csv" --threads "$threads" -o "$work/out.csv" 2> "$work/err.txt" || {
    echo "kelvor batch of $n rows failed:" >&2
    cat "$work/err.txt" >&2
    exit 1
  }
  local written
  written=$(($(wc -l < "$work/out.csv") - 1))
  [ "$written" = $((n * 6)) ] || { echo "batch of $n rows wrote $written rows, expected $((n * 6))" >&2; exit 1; }
  awk '{ printf "%d %.3f %.3f\n", $1, $2 + $3, $4 }' "$work/time.txt"
}

read -r ref_kb ref_cpu ref_wall <<< "$(measure "$reference")"
read -r long_kb long_cpu long_wall <<< "$(measure "$rows")"

awk -v rr="$reference" -v rk="$ref_kb" -v rc="$ref_cpu" -v rw="$ref_wall" \
    -v lr="$rows" -v lk="$long_kb" -v lc="$long_cpu" -v lw="$long_wall" -v t="$threads" -v strict="$strict" 'BEGIN {
  ref_us = rc * 1e6 / rr; long_us = lc * 1e6 / lr
  printf "kelvor batch, %d threads\n", t
  printf "  %8d rows: peak RSS %7.1f MB, CPU %8.2f s (%6.1f us per site), wall %7.2f s (%6.1f us per site)\n", rr, rk / 1024, rc, ref_us, rw, rw * 1e6 / rr
  printf "  %8d rows: peak RSS %7.1f MB, CPU %8.2f s (%6.1f us per site), wall %7.2f s (%6.1f us per site)\n", lr, lk / 1024, lc, long_us, lw, lw * 1e6 / lr
  missed = 0
  printf "peak RSS of the long batch: %.1f MB (goal < 300 MB)%s\n", lk / 1024, lk / 1024 < 300 ? "" : "  below goal"
  if (lk / 1024 >= 300) missed = 1
  printf "CPU per site, long / reference: %.3f (goal <= 1.1)%s\n", long_us / ref_us, long_us / ref_us <= 1.1 ? "" : "  below goal"
  if (long_us / ref_us > 1.1) missed = 1
  exit (missed && strict) ? 1 : 0
}'
