#!/usr/bin/env bash
# Times `kelvor` on synthetic databases beyond the bundled 664 stations
# (gen_morva_data DIR --stations N), in CPU time, against the bundled data
# in the same run:
#   - loading from text: a one-site `kelvor estimate --no-cache` (goal at
#     10,000 stations: at most 3 s);
#   - loading from the image: the same estimate through a warmed cache (goal
#     at 10,000: at most 0.3 s);
#   - one estimate: a one-thread batch of N sites less a batch of one, per
#     site, against the same at 664 (goal at 10,000: at most 2 x);
#   - memory: the peak RSS of a one-site run from the image less that of the
#     same run on the bundled data, against the database's own bytes (table,
#     triangle, station numbers; goal at most 1.1 x), and the peak RSS of a
#     batch of 10 N sites against one of N (goal: flat, at most 1.1 x);
#   - against old main built side by side (old_build in timing_common.sh;
#     by default commit ba882bc, before databases beyond 700 stations), at
#     664: the per-site cost and the cached one-site run, with both batches'
#     output compared byte for byte.
# The sites are the bundled stations' positions moved 2 minutes north, with
# their basins; every database gets the same sites. A figure short of its
# goal is marked "below goal" (exit status 1 only with --strict).
#   bash scripts/time_scale.sh [--strict] [--sizes "5000 10000 20000"] [--sites N] [--runs R]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="5000 10000 20000"
sites=1000
runs=3
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --sites) sites=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --strict) args+=(--strict); shift ;;
    *) echo "usage: $0 [--strict] [--sizes LIST] [--sites N] [--runs R]" >&2; exit 2 ;;
  esac
done
. "$root/scripts/timing_common.sh" "${args[@]+"${args[@]}"}"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')" >&2; exit 2; }
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j 4 --target kelvor gen_morva_data cpu_time >/dev/null
bin="$root/build-release"
# The old code: main before databases beyond 700 stations.
KELVOR_OLD_COMMIT=${KELVOR_OLD_COMMIT:-ba882bc} old=$(old_build kelvor)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

# The base sites: the bundled stations' positions, 2 minutes north, with
# their basins; make_sites N cycles through them.
awk 'NR > 1 && NF >= 22 {
       printf "B%d,%.6f,%s %s %s W,%.9g,%.9g,%.9g\n", ++k, $2 + $3 / 60 + $4 / 3600 + 2 / 60, $5, $6, $7,
              10^$9, 10^$13, 10^$12
     }' "$root/data/mv664.dat" > "$work/base.txt"
make_sites() {
  awk -F, -v n="$1" '{ s[k++] = substr($0, index($0, ",") + 1) }
       END { print "id,lat,lon,area,shape,slope"; for (i = 0; i < n; ++i) printf "S%d,%s\n", i + 1, s[i % k] }' \
      "$work/base.txt"
}

# The databases: the bundled one and a generated one of each size.
dbs="664"
for n in $sizes; do
  mkdir -p "$work/db$n"
  "$bin/gen_morva_data" "$work/db$n" --stations "$n" >/dev/null
  # Files written a moment ago get no image (the cache waits for their times to settle).
  touch -d '1 hour ago' "$work/db$n/mv664.dat" "$work/db$n/rec664.txt"
  dbs="$dbs $n"
done
db_dir() { if [ "$1" = 664 ]; then echo "$root/data"; else echo "$work/db$1"; fi; }

# A few base sites stop on some databases (the root search of the model-error
# variance over a dense synthetic pool); every database gets only the sites
# that none stops, so that each batch estimates the same ones.
for n in $dbs; do
  { echo "id,lat,lon,area,shape,slope"; cat "$work/base.txt"; } > "$work/base.csv"
  "$bin/kelvor" batch "$work/base.csv" --data "$(db_dir "$n")" --threads 4 -o "$work/base_out.csv" 2>/dev/null || true
  awk -F, 'NR > 1 && $24 != "" { print $1 }' "$work/base_out.csv" | sort -u > "$work/stopped.txt"
  awk -F, -v list="$work/stopped.txt" 'BEGIN { while ((getline l < list) > 0) bad[l] = 1 } !($1 in bad)' \
      "$work/base.txt" > "$work/kept.txt"
  echo "$n stations: $(wc -l < "$work/stopped.txt") of $(wc -l < "$work/base.txt") base sites stop; left out"
  mv "$work/kept.txt" "$work/base.txt"
done
make_sites 1 > "$work/one.csv"
make_sites "$sites" > "$work/sites.csv"
make_sites $((sites * 10)) > "$work/long.csv"

# The database's own bytes: the table (18 reals a station), the station
# numbers (8 bytes) and the triangle (a byte a pair when every count fits).
db_bytes() {
  awk -v n="$1" 'BEGIN { printf "%.0f", n * (18 * 4 + 8) + n * (n + 1) / 2 }'
}

# Peak RSS in kB of a command.
peak_kb() {
  /usr/bin/time -f "%M" -o "$work/rss.txt" "$@" >/dev/null 2>&1 || { echo "timing: '$*' failed" >&2; exit 1; }
  cat "$work/rss.txt"
}

estimate_one() {  # DB_DIR BIN [extra options]
  local dir=$1 k=$2
  shift 2
  "$k" batch "$work/one.csv" --data "$dir" --threads 1 -o "$work/one_out.csv" "$@"
}

printf 'kelvor on synthetic databases, one core, CPU time (median of %d; min-max)\n' "$runs"
printf '%8s %9s %22s %22s %24s %9s\n' stations "text MB" "load from text, ms" "load from image, ms" "one estimate, us" "x 664"
per664=""
for n in $dbs; do
  dir=$(db_dir "$n")
  text_mb=$(du -Lbc "$dir/mv664.dat" "$dir/rec664.txt" | awk 'END { printf "%.1f", $1 / 1e6 }')
  rm -rf "$XDG_CACHE_HOME"
  estimate_one "$dir" "$bin/kelvor" >/dev/null 2>&1  # writes the image
  text=() image=() per=()
  for _ in $(seq "$runs"); do
    text+=("$(cpu_ms /dev/null "$bin/kelvor" batch "$work/one.csv" --data "$dir" --threads 1 --no-cache -o "$work/t.csv")")
    image+=("$(cpu_ms /dev/null "$bin/kelvor" batch "$work/one.csv" --data "$dir" --threads 1 -o "$work/i.csv")")
    many=$(cpu_ms /dev/null "$bin/kelvor" batch "$work/sites.csv" --data "$dir" --threads 1 -o "$work/m.csv")
    one=$(cpu_ms /dev/null "$bin/kelvor" batch "$work/one.csv" --data "$dir" --threads 1 -o "$work/i.csv")
    per+=("$(awk -v m="$many" -v o="$one" -v s="$sites" 'BEGIN { printf "%.1f", (m - o) * 1000 / (s - 1) }')")
  done
  read -r tm tlo thi <<< "$(stats "${text[@]}")"
  read -r im ilo ihi <<< "$(stats "${image[@]}")"
  read -r pm plo phi <<< "$(stats "${per[@]}")"
  [ "$n" = 664 ] && per664=$pm
  ratio=$(awk -v p="$pm" -v b="$per664" 'BEGIN { printf "%.2f", p / b }')
  printf '%8d %9s %8.0f (%5.0f-%5.0f) %8.1f (%5.1f-%5.1f) %8.1f (%6.1f-%6.1f) %9s\n' \
    "$n" "$text_mb" "$tm" "$tlo" "$thi" "$im" "$ilo" "$ihi" "$pm" "$plo" "$phi" "$ratio"
  eval "text_$n=$tm image_$n=$im ratio_$n=$ratio"
  # Memory: a one-site run from the image, and batches of N and 10 N sites.
  rss_image=$(peak_kb "$bin/kelvor" batch "$work/one.csv" --data "$dir" --threads 1 -o "$work/i.csv")
  rss_short=$(peak_kb "$bin/kelvor" batch "$work/sites.csv" --data "$dir" --threads 4 -o "$work/m.csv")
  rss_long=$(peak_kb "$bin/kelvor" batch "$work/long.csv" --data "$dir" --threads 4 -o "$work/m.csv")
  eval "rss_image_$n=$rss_image rss_short_$n=$rss_short rss_long_$n=$rss_long"
done

echo
echo "memory (peak RSS, kB)"
printf '%8s %12s %14s %12s %14s %14s %10s\n' stations "db bytes kB" "one site kB" "over 664" "x db bytes" "batch $sites" "x10 ratio"
for n in $dbs; do
  eval "ri=\$rss_image_$n rs=\$rss_short_$n rl=\$rss_long_$n"
  bytes=$(db_bytes "$n")
  awk -v n="$n" -v b="$bytes" -v ri="$ri" -v r0="$rss_image_664" -v rs="$rs" -v rl="$rl" 'BEGIN {
    over = ri - r0; b664 = 664 * 80 + 664 * 665 / 2
    printf "%8d %12.0f %14d %12d %14s %14d %10.3f\n", n, b / 1024, ri, over,
      (n == 664) ? "-" : sprintf("%.3f", over * 1024 / (b - b664)), rs, rl / rs }'
  eval "mem_ratio_$n=\$(awk -v ri=\"$ri\" -v r0=\"$rss_image_664\" -v b=\"$bytes\" 'BEGIN { b664 = 664 * 80 + 664 * 665 / 2; printf \"%.3f\", (b == b664) ? 0 : (ri - r0) * 1024 / (b - b664) }')"
  eval "flat_$n=\$(awk -v s=\"$rs\" -v l=\"$rl\" 'BEGIN { printf \"%.3f\", l / s }')"
done

# Old main at 664, side by side: the same sites, outputs compared.
new_per=() old_per=() new_img=() old_img=()
rm -rf "$XDG_CACHE_HOME"
estimate_one "$root/data" "$bin/kelvor" >/dev/null 2>&1
estimate_one "$root/data" "$old/kelvor" >/dev/null 2>&1
for _ in $(seq "$runs"); do
  for who in new old; do
    if [ "$who" = new ]; then k="$bin/kelvor"; else k="$old/kelvor"; fi
    many=$(cpu_ms /dev/null "$k" batch "$work/sites.csv" --data "$root/data" --threads 1 -o "$work/$who.csv")
    one=$(cpu_ms /dev/null "$k" batch "$work/one.csv" --data "$root/data" --threads 1 -o "$work/$who-one.csv")
    eval "${who}_per+=(\"\$(awk -v m=\"$many\" -v o=\"$one\" -v s=\"$sites\" 'BEGIN { printf \"%.1f\", (m - o) * 1000 / (s - 1) }')\")"
    eval "${who}_img+=(\"$one\")"
  done
done
cmp -s "$work/new.csv" "$work/old.csv" || { echo "time_scale: the old and new code gave different batches" >&2; exit 1; }
read -r np _ _ <<< "$(stats "${new_per[@]}")"
read -r op _ _ <<< "$(stats "${old_per[@]}")"
read -r ni _ _ <<< "$(stats "${new_img[@]}")"
read -r oi _ _ <<< "$(stats "${old_img[@]}")"
echo
printf 'at 664 against old main: one estimate %.1f us (old %.1f, %.3f x); a cached one-site run %.2f ms (old %.2f, %.3f x); batches identical\n' \
  "$np" "$op" "$(awk -v a="$np" -v b="$op" 'BEGIN { print a / b }')" "$ni" "$oi" "$(awk -v a="$ni" -v b="$oi" 'BEGIN { print a / b }')"

echo
echo "goals at 10,000 stations"
if [ -n "${text_10000:-}" ]; then
  echo "  load from text ${text_10000} ms (goal <= 3000): $(verdict "$text_10000" le 3000)"
  echo "  load from the image ${image_10000} ms (goal <= 300): $(verdict "$image_10000" le 300)"
  echo "  one estimate ${ratio_10000} x its cost at 664 (goal <= 2): $(verdict "$ratio_10000" le 2)"
  echo "  memory over the bundled run ${mem_ratio_10000} x the database's bytes (goal <= 1.1): $(verdict "$mem_ratio_10000" le 1.1)"
  echo "  batch of $((sites * 10)) sites ${flat_10000} x the peak RSS of $sites (goal <= 1.1): $(verdict "$flat_10000" le 1.1)"
else
  echo "  (10000 not among the sizes)"
fi
finish
