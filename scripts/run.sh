#!/usr/bin/env bash
# Builds both programs (and the library, so that `cmake --install build`
# has all it installs) and runs the interactive one in out/, a scratch copy of
# the bundled data folder (so its reports never land in data/).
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
       cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" --target kelvor2003 kelvor kelvor_engine; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "run.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi
echo "run.sh: built $root/build/kelvor2003 and $root/build/kelvor" >&2
mkdir -p "$root/out"
cp "$root"/data/* "$root/out/"
marker="$root/build/run_sh_started"
touch "$marker"
cd "$root/out"
status=0
if [ -n "$answers" ]; then
  "$root/build/kelvor2003" < "$answers" || status=$?
else
  "$root/build/kelvor2003" || status=$?
fi
reports=$(find "$root/out" -maxdepth 1 -type f -newer "$marker" ! -name mv664.dat ! -name rec664.txt ! -name kelvor_info.txt -printf '%f ' 2>/dev/null || true)
echo "run.sh: kelvor2003 ended with status $status; reports in $root/out/: ${reports:-none}" >&2
exit "$status"
