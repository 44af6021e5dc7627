#!/usr/bin/env bash
# Builds what `cmake --install build` installs (the programs, the library)
# and runs the interactive one in a fresh folder under
# out/ (out/run-1, out/run-2, ...) holding a copy of the bundled data, so its
# reports never land in data/ and never replace those of an earlier run.
# With an argument, the answers are read from that file instead of the keyboard:
#   bash scripts/run.sh examples/english_all.txt
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
answers=""
if [ $# -ge 1 ]; then
  if [ ! -f "$1" ] || [ ! -r "$1" ]; then
    echo "run.sh: cannot read the answer file '$1' (no such readable file)" >&2
    exit 2
  fi
  answers="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fi
bash "$root/scripts/install_deps.sh"
echo "run.sh: building kelvor2003 and kelvor in $root/build (about 20 s the first time) ..." >&2
log="$root/build/run_sh_build.log"
mkdir -p "$root/build"
if ! { cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" --target kelvor_install_set; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "run.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi
echo "run.sh: built $root/build/kelvor2003 and $root/build/kelvor" >&2
mkdir -p "$root/out"
# The next free number: mkdir fails on a folder another run took meanwhile.
n=1
while [ -e "$root/out/run-$n" ] || ! mkdir "$root/out/run-$n" 2>/dev/null; do n=$((n + 1)); done
dir="$root/out/run-$n"
cp "$root"/data/* "$dir/"
echo "run.sh: running kelvor2003 in $dir" >&2
marker="$root/build/run_sh_started"
touch "$marker"
cd "$dir"
status=0
if [ -n "$answers" ]; then
  "$root/build/kelvor2003" < "$answers" || status=$?
else
  "$root/build/kelvor2003" || status=$?
fi
reports=$(find "$dir" -maxdepth 1 -type f -newer "$marker" ! -name mv664.dat ! -name rec664.txt ! -name kelvor_info.txt -printf '%f ' 2>/dev/null || true)
echo "run.sh: kelvor2003 ended with status $status; reports in $dir/: ${reports:-none}" >&2
exit "$status"
