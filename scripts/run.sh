#!/usr/bin/env bash
# Builds both programs and runs the interactive one in a scratch copy of the
# bundled data folder.
# With an argument, the answers are read from that file instead of the keyboard:
#   bash scripts/run.sh examples/english_all.txt
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
answers="${1:-}"
[ -n "$answers" ] && answers="$(cd "$(dirname "$answers")" && pwd)/$(basename "$answers")"
bash "$root/scripts/install_deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" --target kelvor2003 kelvor >/dev/null
mkdir -p "$root/out"
cp "$root"/data/* "$root/out/"
cd "$root/out"
if [ -n "$answers" ]; then
  "$root/build/kelvor2003" < "$answers"
else
  "$root/build/kelvor2003"
fi
