#!/usr/bin/env bash
# A shared build: libkelvor.so.VERSION carries the SONAME of the major
# version, and the programs on the public interface load it (they do not carry
# a copy of the engine).
#   bash shared_library_test.sh LIBRARY VERSION PROGRAM...
set -eu
lib=$1
version=$2
shift 2
major=${version%%.*}
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libkelvor.so.$major" ] || { echo "$lib: SONAME '$soname', expected libkelvor.so.$major"; exit 1; }
real=$(readlink -f "$lib")
[ "$(basename "$real")" = "libkelvor.so.$version" ] || { echo "$lib is $real, expected libkelvor.so.$version"; exit 1; }
for p in "$@"; do
  readelf -d "$p" | grep -q "(NEEDED).*\[libkelvor.so.$major\]" || { echo "$p does not load libkelvor.so.$major"; exit 1; }
  if nm -C "$p" | grep -q ' [Tt] kelvor::estimate('; then echo "$p carries its own copy of the engine"; exit 1; fi
done
echo "shared library: $soname ($version), loaded by $#"
