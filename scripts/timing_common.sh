# Shared pieces of the timing scripts (sourced, not run).
#
# CPU time, not wall time: the machine these figures come from is shared, and
# the CPU time a process uses moves far less with the neighbours' load than
# its wall time. Each figure is the median of several runs; the spread is the
# smallest and largest run. Old and new run alternately, so that a change of
# the machine's mood touches both alike, and ratios are taken within one run.

strict=0
for arg in "$@"; do [ "$arg" = --strict ] && strict=1; done
missed=0

# CPU milliseconds (user + system, the process and its threads) of a command
# with its standard input from the file named first and its output thrown
# away (tools/cpu_time.cpp, built into $bin); a failing command stops the script.
cpu_ms() {
  local us
  if ! us=$("$bin/cpu_time" "$@"); then
    echo "timing: '${*:2}' failed; a failed run is not timed" >&2
    exit 1
  fi
  awk -v u="$us" 'BEGIN { printf "%.3f", u / 1000 }'
}

# Wall milliseconds of a command.
wall_ms() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || { echo "timing: '$*' failed" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

# "median min max" of the numbers given.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {
    m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf "%.6g %.6g %.6g", m, a[1], a[NR] }'
}

# Prints "ok" or "below goal" for a figure against its goal ("ge" or "le")
# and remembers a miss for the exit status under --strict.
verdict() {
  local value=$1 how=$2 goal=$3
  if awk -v v="$value" -v g="$goal" -v h="$how" 'BEGIN { exit !((h == "ge") ? v >= g : v <= g) }'; then
    echo "ok"
  else
    missed=1
    echo "below goal"
  fi
}

finish() {
  echo "conditions: $(nproc 2>/dev/null || echo '?') cores, load average $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?'), $(date -u '+%Y-%m-%d %H:%M UTC')"
  if [ "$strict" = 1 ] && [ "$missed" = 1 ]; then exit 1; fi
  exit 0
}

# The build folder of the code before the work being timed, for ratios taken
# side by side in one run: $KELVOR_OLD_BUILD when set (a Release build folder
# of the old code with the targets named), else commit $KELVOR_OLD_COMMIT
# (default cf18060, main before the 256-bit kernels and the floors) checked
# out beside the repository in build-old/src (build-old-COMMIT/src for
# another commit) and built there once.
#   old=$(old_build TARGET...)
old_build() {
  if [ -n "${KELVOR_OLD_BUILD:-}" ]; then echo "$KELVOR_OLD_BUILD"; return; fi
  local commit=${KELVOR_OLD_COMMIT:-cf18060} dir="$root/build-old"
  [ "$commit" = cf18060 ] || dir="$root/build-old-$commit"
  if [ ! -d "$dir/src" ]; then
    mkdir -p "$dir"
    git -C "$root" worktree add --detach "$dir/src" "$commit" >/dev/null 2>&1 ||
      { echo "timing: cannot check out $commit into $dir/src" >&2; exit 1; }
  fi
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DKELVOR_TESTS=OFF -DKELVOR_BENCH=ON >/dev/null
  cmake --build "$dir/build" -j 4 --target "$@" >/dev/null
  echo "$dir/build"
}
