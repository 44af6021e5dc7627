#!/usr/bin/env bash
# Extra checks, run by scripts/test.sh after the plain and sanitizer tests:
#   1. the readers' libFuzzer targets (clang, AddressSanitizer and
#      UndefinedBehaviorSanitizer), each for a bounded time, all side by side;
#      any crash, sanitizer finding, leak or failed check fails;
#   2. valgrind memcheck of one complete run on the bundled data and of one run
#      that stops on a read error, failing on any memory error or leak;
#   3. every external symbol of the engine library in namespace kelvor.
#   bash scripts/checks.sh            (KELVOR_FUZZ_SECONDS=60 by default)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install_deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${KELVOR_FUZZ_SECONDS:-60}
targets="read_free read_laid station_records concurrent_record csv loader_check station_image"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- 1. fuzzing ---------------------------------------------------------------
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVOR_FUZZ=ON -DKELVOR_TESTS=OFF >/dev/null
fuzz_bins=""
for t in $targets; do fuzz_bins="$fuzz_bins fuzz_$t"; done
cmake --build build-fuzz -j "$jobs" --target $fuzz_bins
mkdir -p build-fuzz/findings
pids=""
for t in $targets; do
  mkdir -p "$work/corpus_$t"
  # New inputs go to a scratch corpus; the committed seeds are only read. A
  # finding is kept in build-fuzz/findings for replay:
  #   build-fuzz/fuzz/fuzz_<target> build-fuzz/findings/<file>
  build-fuzz/fuzz/fuzz_$t -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$root/build-fuzz/findings/$t-" \
    "$work/corpus_$t" "$root/fuzz/corpus/$t" > "$work/fuzz_$t.log" 2>&1 &
  pids="$pids $!"
done
failed=0
set -- $targets
for pid in $pids; do
  t=$1
  shift
  if wait "$pid"; then
    echo "fuzz_$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/fuzz_$t.log" | grep -o '[0-9]*$') inputs, no finding"
  else
    echo "fuzz_$t FOUND A FAULT:"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$work/fuzz_$t.log" | head -20
    tail -40 "$work/fuzz_$t.log"
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1

# --- 2. valgrind memcheck ---------------------------------------------------------
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target kelvor2003 kelvor_lib
# 97 marks a memory error or leak, apart from the program's own statuses.
memcheck() {
  local label=$1 answers=$2 expected_status=$3 dir=$4
  local status=0
  (cd "$dir" && valgrind --quiet --error-exitcode=97 --leak-check=full \
     --errors-for-leak-kinds=definite,indirect --log-file=valgrind.txt \
     "$root/build/kelvor2003" < "$answers" > console.txt) || status=$?
  if [ -s "$dir/valgrind.txt" ] || [ "$status" != "$expected_status" ]; then
    echo "memcheck of $label: exit status $status (expected $expected_status)"
    cat "$dir/valgrind.txt"
    exit 1
  fi
  echo "memcheck of $label: clean"
}
mkdir "$work/whole" "$work/stop"
cp data/* "$work/whole"/
memcheck "a whole run (examples/english_all.txt)" "$root/examples/english_all.txt" 0 "$work/whole"
cp data/* "$work/stop"/
head -c 400000 data/rec664.txt > "$work/stop/rec664.txt"  # ends within the matrix
memcheck "a run stopped by a read error" "$root/examples/english_all.txt" 2 "$work/stop"

# --- 3. the library's symbols ----------------------------------------------------
bash scripts/check_symbols.sh build/libkelvor.a
echo "checks passed"
