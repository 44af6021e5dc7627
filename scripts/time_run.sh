#!/usr/bin/env bash
# CPU time of one-site processes against two floors and against the old code
# built side by side (see old_build in timing_common.sh):
#   floor_map  a static program that maps the three data files and touches
#              every page (tools/floor_map.cpp);
#   floor_gls  the same plus exactly the GLS arithmetic of the largest run:
#              every fit of its stepwise elimination and its final equations
#              at all six intervals, on the library's kernels (tools/floor_gls.cpp);
#   kelvor2003, the largest run (50 stations, four regressors, criterion 2),
#              new and old alternately, reports removed between runs outside
#              the timed region;
#   one `kelvor estimate` process on the same site from its image cache (the
#              cache folder a temporary one), new and old.
#   bash scripts/time_run.sh [runs] [--strict]
# Goals: kelvor2003 new / old <= 0.8.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=31
for arg in "$@"; do case $arg in --strict) ;; *) runs=$arg ;; esac; done
. "$root/scripts/timing_common.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j 4 --target kelvor2003 kelvor floor_map floor_gls cpu_time >/dev/null
bin="$root/build-release"
old=$(old_build kelvor2003 kelvor)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/data/* "$work"/
cd "$work"

answers="$root/examples/largest_run.txt"
"$bin/floor_gls" --prepare "$work/gls.state" 43 41 10 102 18 45 842 4.1 6.8 50 2
map=() gls=() new=() was=()
for _ in $(seq "$runs"); do
  map+=("$(cpu_ms /dev/null "$bin/floor_map")")
  gls+=("$(cpu_ms /dev/null "$bin/floor_gls" "$work/gls.state")")
  rm -f full.txt summary.txt stations.txt
  new+=("$(cpu_ms "$answers" "$bin/kelvor2003")")
  rm -f full.txt summary.txt stations.txt
  was+=("$(cpu_ms "$answers" "$old/kelvor2003")")
done
read -r mm mlo mhi <<< "$(stats "${map[@]}")"
read -r gm glo ghi <<< "$(stats "${gls[@]}")"
read -r nm nlo nhi <<< "$(stats "${new[@]}")"
read -r om olo ohi <<< "$(stats "${was[@]}")"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "CPU time, median of $runs runs (smallest to largest), all alternately:"
echo "floor_map (map and touch the data files):  $mm ms ($mlo to $mhi)"
echo "floor_gls (the same and the run's GLS):    $gm ms ($glo to $ghi)"
echo "kelvor2003, the largest run: new $nm ms ($nlo to $nhi), old $om ms ($olo to $ohi)"
echo "  new / floor_map $(ratio "$nm" "$mm"), new / floor_gls $(ratio "$nm" "$gm"); old / floor_map $(ratio "$om" "$mm"), old / floor_gls $(ratio "$om" "$gm")"
r=$(ratio "$nm" "$om")
echo "  new / old: $r (goal: at most 0.8) $(verdict "$r" le 0.8)"

# Each program its own cache folder: the two write images of different formats.
site="estimate --id T --lat 43:41:10 --lon -102:18:45 --area 842 --shape 4.1 --slope 6.8 --stations 50 --criterion 2 --data $root/data"
# shellcheck disable=SC2086
XDG_CACHE_HOME="$work/cache-new" "$bin/kelvor" $site > /dev/null  # writes the images
# shellcheck disable=SC2086
XDG_CACHE_HOME="$work/cache-old" "$old/kelvor" $site > /dev/null
cn=() co=()
for _ in $(seq "$runs"); do
  # shellcheck disable=SC2086
  cn+=("$(XDG_CACHE_HOME="$work/cache-new" cpu_ms /dev/null "$bin/kelvor" $site)")
  # shellcheck disable=SC2086
  co+=("$(XDG_CACHE_HOME="$work/cache-old" cpu_ms /dev/null "$old/kelvor" $site)")
done
read -r cm clo chi <<< "$(stats "${cn[@]}")"
read -r km klo khi <<< "$(stats "${co[@]}")"
echo "kelvor estimate from the image cache, the same site: new $cm ms ($clo to $chi), old $km ms ($klo to $khi)"
echo "  new / floor_map $(ratio "$cm" "$mm"), new / floor_gls $(ratio "$cm" "$gm"); new / old $(ratio "$cm" "$km")"
echo "binaries: kelvor2003 $(stat -c %s "$bin/kelvor2003") bytes (old $(stat -c %s "$old/kelvor2003")), kelvor $(stat -c %s "$bin/kelvor") bytes (old $(stat -c %s "$old/kelvor"))"
finish
