#!/usr/bin/env bash
# Fails when the engine library defines an external symbol outside namespace
# kelvor: a program or a package that links it must be free to have its own
# `invert` or `wls`. A shared library must moreover export nothing of
# kelvor::detail: its interface is include/kelvor.
#   bash scripts/check_symbols.sh build/libkelvor.a   (or libkelvor.so, or
#   build/libkelvor_application.a)
# Strong definitions must all be kelvor's. Weak ones may also be instances of
# the standard library's templates (std::vector<kelvor::...> and the like) or
# of the header-only JSON library the application layer writes with, which
# every program that uses the same template folds into one, and the
# compiler's hidden DW.ref helpers of exception handling. A sanitizer build
# adds a marker beside each of kelvor's globals, named after it.
set -euo pipefail
lib=${1:?usage: check_symbols.sh LIBRARY}
[ -f "$lib" ] || { echo "check_symbols: no library '$lib'" >&2; exit 2; }
# A shared library exports its interface alone: nothing of kelvor::detail.
case $lib in
  *.so|*.so.*) listing=$(nm -D --defined-only "$lib"); inside='6kelvor6detail' ;;
  *) listing=$(nm -g --defined-only "$lib"); inside='^$' ;;
esac
# kelvor's own: functions and data (_ZN6kelvor, _ZNK6kelvor), and the vtables,
# type information, guard variables and thunks of its types.
own='^_Z(N|NK|T[VITS]N|GVN|ZN|Th[n0-9_]*N|Tv[n0-9_]*N|TCN)6kelvor'
std='^_Z(N|NK|T[VITS]N?|)(St|9__gnu_cxx|S[abdiosa]|8nlohmann)'
# An empty listing would pass every rule: a library must show kelvor's own.
if ! printf '%s\n' "$listing" | awk -v own="$own" 'NF == 3 && $3 ~ own {found = 1} END {exit !found}'; then
  echo "check_symbols: no symbol of namespace kelvor in '$lib'" >&2
  exit 2
fi
bad=$(printf '%s\n' "$listing" | awk -v own="$own" -v std="$std" -v inside="$inside" '
  NF == 3 {
    type = $2; sym = $3
    if (sym ~ inside) { print type, sym; next }
    if (sym ~ own) next
    # AddressSanitizer markers (one-definition rule) of the kelvor globals.
    if (sym ~ /^__odr_asan\./ && substr(sym, 12) ~ own) next
    if (type ~ /^[WVu]$/ && (sym ~ std || sym ~ /^DW\.ref\./)) next
    print type, sym
  }' | sort -u)
if [ -n "$bad" ]; then
  n=$(printf '%s\n' "$bad" | wc -l)
  echo "check_symbols: $lib defines $n external symbol(s) outside namespace kelvor or, shared, inside kelvor::detail:" >&2
  printf '%s\n' "$bad" | while read -r type sym; do
    echo "  $type $(printf '%s' "$sym" | c++filt)" >&2
  done | head -40 >&2
  exit 1
fi
echo "check_symbols: every external symbol of $(basename "$lib") is in namespace kelvor"
