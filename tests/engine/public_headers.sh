#!/usr/bin/env bash
# The public headers stand alone: each compiles with only include/ on the
# include path, and none puts a name into the global namespace (a program that
# declares the engine's internal names beside them still compiles), and every
# function they declare for the library to define is marked KELVOR_API, or a
# shared libkelvor would not export it: at namespace scope, and as a member of
# a struct or class that is not marked as a whole.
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
unmarked=$(awk '
  FNR == 1 { block = ""; marked = 0 }
  /^(struct|class) / && /\{/ { block = $2; marked = ($2 == "KELVOR_API"); if (marked) block = $3; next }
  /^};/ { block = ""; next }
  block == "" && /^[A-Za-z_]/ && /\(/ && !/^(KELVOR_API|constexpr|inline|enum|struct|class|namespace|using|template|typedef|static_assert)[ (]/ {
    print FILENAME ":" FNR ": " $0; next
  }
  block != "" && !marked && /^  [A-Za-z_].*\)( const)?( noexcept)?;/ && !/^  KELVOR_API / && !/= *(default|delete);/ && !/\{/ {
    print FILENAME ":" FNR ": " block "::" $0
  }' "$src"/include/kelvor/*.h)
if [ -n "$unmarked" ]; then
  echo "declared for the library but not marked KELVOR_API (a shared libkelvor would not export them):"
  printf '%s\n' "$unmarked" | sed "s|^$src/||; s/^/  /"
  status=1
fi
[ $status = 0 ] && echo "public headers: each compiles alone with only include/, nothing global, all marked"
exit $status
