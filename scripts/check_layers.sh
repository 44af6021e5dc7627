#!/usr/bin/env bash
# Checks the architecture the folders promise:
#   1. layers point one way: a file includes only headers of its own layer or
#      of layers below it (text at the bottom, the front ends on top);
#   2. with a build folder given, no object of the library below the front
#      ends holds mutable static storage (.data, .bss or thread-local
#      sections; the exception-handling references the compiler adds are not
#      state).
#   bash scripts/check_layers.sh [build-folder]
set -eu
cd "$(dirname "$0")/.."

# Layer of each folder under src/ (and of the public header folder).
layer_of() {
  case "$1" in
    text | parallel) echo 0 ;;
    numerics) echo 1 ;;
    core) echo 2 ;;
    database | selection | datafiles) echo 3 ;;
    gls) echo 4 ;;
    vocabulary) echo 0 ;;  # the public units and error headers: they include nothing of ours
    engine | kelvor) echo 5 ;;
    validation) echo 6 ;;
    plot) echo 7 ;;
    kelvor2003) echo 8 ;;
    gis) echo 9 ;;    # the GIS formats: above the engine and its results, below the front ends
    cli) echo 10 ;;
    *) echo "" ;;
  esac
}

fail=0
files=$(find src include -name '*.h' -o -name '*.cpp' | sort)
for f in $files; do
  case "$f" in
    include/kelvor/units.h | include/kelvor/error.h) own=vocabulary ;;
    include/kelvor/*) own=kelvor ;;
    src/*) own=$(echo "$f" | cut -d/ -f2) ;;
  esac
  own_layer=$(layer_of "$own")
  if [ -z "$own_layer" ]; then
    echo "$f: folder '$own' has no layer in scripts/check_layers.sh"
    fail=1
    continue
  fi
  while IFS= read -r inc; do
    dir=${inc%%/*}
    case "$inc" in kelvor/units.h | kelvor/error.h) dir=vocabulary ;; esac
    inc_layer=$(layer_of "$dir")
    [ -n "$inc_layer" ] || continue
    # The two front ends are peers: neither may include the other.
    if [ "$inc_layer" -gt "$own_layer" ] || { [ "$own" = kelvor2003 ] && [ "$dir" = cli ]; }; then
      echo "$f includes \"$inc\": layer '$dir' sits above '$own'"
      fail=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
done

if [ $# -ge 1 ]; then
  objdir="$1/CMakeFiles/kelvor_lib.dir/src"
  if [ ! -d "$objdir" ]; then
    echo "no library objects under $objdir"
    exit 1
  fi
  for o in $(find "$objdir" -name '*.o' | grep -v '/kelvor2003/' | sort); do
    # An object left by a source file that has since moved is not the library.
    src="src/${o#"$objdir"/}"
    [ -f "${src%.o}" ] || continue
    found=$(objdump -t "$o" | awk '$0 ~ /[ \t]\.(data|bss|tdata|tbss)([. \t]|$)/ && $0 !~ /\.data\.rel\.ro/ \
                                  && $NF !~ /^\./ && $NF !~ /^DW\.ref\./ {print $NF}')
    if [ -n "$found" ]; then
      echo "${o#"$objdir"/}: mutable static storage below the front ends:"
      echo "$found" | c++filt | sed 's/^/    /'
      fail=1
    fi
  done
fi

if [ "$fail" = 0 ]; then echo "layers: every include points down; no mutable static storage below the front ends"; fi
exit $fail
