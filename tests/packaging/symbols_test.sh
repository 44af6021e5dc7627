#!/usr/bin/env bash
# The namespace check of the libraries' symbols: it passes on the engine
# library and the application layer, and it is not blind: an archive that
# defines one global function, variable or namespace beside kelvor's own fails,
# and so does a shared library that exports kelvor::detail.
#   bash symbols_test.sh CXX SOURCE_DIR LIBRARY...
set -eu
cxx=$1
src=$2
shift 2
check="$src/scripts/check_symbols.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for lib in "$@"; do bash "$check" "$lib"; done

cat > "$work/own.cpp" <<'CPP'
#include <string>
#include <vector>
namespace kelvor { struct Row { int n; };
std::vector<Row> rows(int n) { return std::vector<Row>(n, Row{n}); }
std::string name() { return "a"; } }
CPP
"$cxx" -std=c++17 -O1 -c "$work/own.cpp" -o "$work/own.o"
ar rcs "$work/libown.a" "$work/own.o"
bash "$check" "$work/libown.a" > /dev/null

for leak in 'int invert(int n) { return n + 1; }' 'int step = 3;' 'namespace engine { int rank(int n) { return n; } }'; do
  printf '%s\n' "$leak" > "$work/leak.cpp"
  "$cxx" -std=c++17 -O1 -c "$work/leak.cpp" -o "$work/leak.o"
  rm -f "$work/libleak.a"
  ar rcs "$work/libleak.a" "$work/own.o" "$work/leak.o"
  if bash "$check" "$work/libleak.a" > "$work/out" 2>&1; then
    echo "check_symbols passed an archive with: $leak"
    exit 1
  fi
  grep -q 'outside namespace kelvor' "$work/out" || { cat "$work/out"; exit 1; }
done
# A shared object: kelvor's interface passes, an exported internal fails.
"$cxx" -std=c++17 -O1 -fPIC -shared "$work/own.cpp" -o "$work/libown.so"
bash "$check" "$work/libown.so" > /dev/null
printf '%s\n' 'namespace kelvor::detail { int invert(int n) { return n + 1; } }' > "$work/inner.cpp"
"$cxx" -std=c++17 -O1 -fPIC -shared "$work/own.cpp" "$work/inner.cpp" -o "$work/libinner.so"
if bash "$check" "$work/libinner.so" > /dev/null 2>&1; then
  echo "check_symbols passed a shared library that exports kelvor::detail"
  exit 1
fi
: > "$work/empty.cpp"
"$cxx" -c -x c++ "$work/empty.cpp" -o "$work/empty.o"
rm -f "$work/libempty.a"; ar rcs "$work/libempty.a" "$work/empty.o"
if bash "$check" "$work/libempty.a" > /dev/null 2>&1; then
  echo "check_symbols passed an archive with no symbol of kelvor"
  exit 1
fi
echo "symbols: the check passes the libraries and catches global symbols"
