#!/usr/bin/env bash
# No installed file names the machine it was built on: installs the build into
# a scratch prefix and looks through every file, programs and libraries as
# bytes, for the source and the build folder.
#   bash build_paths_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
prefix=$(mktemp -d /tmp/kelvor_install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
n=$(find "$prefix" -type f | wc -l)
[ "$n" -gt 0 ] || { echo "nothing was installed"; exit 1; }
status=0
for dir in "$(cd "$src" && pwd -P)" "$(cd "$build" && pwd -P)"; do
  found=$(grep -rlaF -- "$dir" "$prefix" || true)
  if [ -n "$found" ]; then
    echo "installed files that name '$dir':"
    for f in $found; do
      echo "  ${f#"$prefix"/}: $(strings -a "$f" | grep -F -m 3 -- "$dir" | tr '\n' ' ')"
    done
    status=1
  fi
done
[ $status = 0 ] && echo "build paths: none of the $n installed files names the source or the build folder"
exit $status
