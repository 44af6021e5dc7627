#!/usr/bin/env bash
# The public headers stand alone: each compiles with only include/ on the
# include path, and none puts a name into the global namespace (a program that
# declares the engine's internal names beside them still compiles).
#   bash public_headers.sh CXX SOURCE_DIR
set -eu
cxx=$1
src=$2
status=0
for h in "$src"/include/kelvor/*.h; do
  name=kelvor/$(basename "$h")
  if ! printf '#include "%s"\n#include "%s"\nstruct StationData {};\nenum class Units { other };\nint stop, EXIT_FATAL, COL_STATION, MAX_POOL;\nstruct Error {};\nstruct Warning {};\nint main() { return 0; }\n' \
      "$name" "$name" | "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$src/include" -x c++ -; then
    echo "$name does not stand alone with only include/ on the path"
    status=1
  fi
done
[ $status = 0 ] && echo "public headers: each compiles alone with only include/, nothing global"
exit $status
