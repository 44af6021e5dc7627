#!/usr/bin/env bash
# Checks the architecture the folders promise:
#   1. layers point one way: a file includes only headers of its own layer or
#      of layers below it (text at the bottom, the application layer under
#      the front ends, the front ends on top); no front end includes another;
#   2. with a build folder given, no object of the library or of the
#      application layer holds mutable static storage (.data, .bss or thread-local
#      sections; the exception-handling references the compiler adds are not
#      state);
#   3. docs/source_layout.md names every folder of src/, tests/, include/ and
#      of the tree's top level.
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
    vocabulary) echo 0 ;;  # the public units, error, export and constants headers: they include only each other
    engine | kelvor) echo 5 ;;
    validation) echo 6 ;;
    plot) echo 7 ;;
    application) echo 8 ;;
    gis) echo 9 ;;  # the GIS formats: above the application layer, below the front ends
    # The front ends: peers, none may include another. python is python/src,
    # r is r/src.
    cli | kelvor2003 | python | serve | r) echo 10 ;;
    *) echo "" ;;
  esac
}

fail=0
front_end_layer=$(layer_of cli)
roots="src include"
for d in python/src r/src; do [ -d "$d" ] && roots="$roots $d"; done
files=$(find $roots -name '*.h' -o -name '*.hpp' -o -name '*.cpp' | sort)
for f in $files; do
  case "$f" in
    include/kelvor/units.h | include/kelvor/error.h | include/kelvor/export.h | include/kelvor/constants.h) own=vocabulary ;;
    include/kelvor/*) own=kelvor ;;
    python/src/*) own=python ;;
    r/src/*) own=r ;;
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
    case "$inc" in kelvor/units.h | kelvor/error.h | kelvor/export.h | kelvor/constants.h) dir=vocabulary ;; esac
    inc_layer=$(layer_of "$dir")
    [ -n "$inc_layer" ] || continue
    # The front ends are peers: none may include another.
    if [ "$inc_layer" -gt "$own_layer" ]; then
      echo "$f includes \"$inc\": layer '$dir' sits above '$own'"
      fail=1
    elif [ "$inc_layer" = "$front_end_layer" ] && [ "$dir" != "$own" ]; then
      echo "$f includes \"$inc\": the front end '$own' is built on the front end '$dir'"
      fail=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
done

if [ $# -ge 1 ]; then
  for target in kelvor_objects kelvor_application; do
  objdir="$1/CMakeFiles/$target.dir/src"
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
    # The output files' temporaries are removed by a signal handler: the list
    # it reads is the process's by nature, and only its handler and the
    # output sets touch it.
    if [ "${o#"$objdir"/}" = application/output_files.cpp.o ]; then
      found=$(echo "$found" | grep -v -E "g_(slots|replacing|held_signal)E?$" || true)
    fi
    if [ -n "$found" ]; then
      echo "${o#"$objdir"/}: mutable static storage below the front ends:"
      echo "$found" | c++filt | sed 's/^/    /'
      fail=1
    fi
  done
  done
fi

# docs/source_layout.md names every folder of the sources and of the tree.
# (A folder of tests/ that mirrors one of src/ is named by it.)
for d in src/*/ tests/*/ include/*/; do
  d=${d%/}
  mirror=src/${d#tests/}
  grep -qE "\`($d|$mirror)[/\`]" docs/source_layout.md || { echo "docs/source_layout.md does not name $d"; fail=1; }
done
for d in */; do
  d=${d%/}
  case "$d" in build* | out | scratch) continue ;; esac
  git ls-files --error-unmatch "$d" > /dev/null 2>&1 || continue
  grep -qF "\`$d/" docs/source_layout.md || { echo "docs/source_layout.md does not name $d/"; fail=1; }
done

if [ "$fail" = 0 ]; then echo "layers: every include points down; no mutable static storage below the front ends"; fi
exit $fail
