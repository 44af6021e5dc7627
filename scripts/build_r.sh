#!/usr/bin/env bash
# Builds the R package kelvor as a self-contained source package and installs it.
#
#   bash scripts/build_r.sh [--lib DIR] [--check] [--no-install] [--stage DIR]
#
# Stages r/ with the engine's sources, its public headers and the bundled
# data into STAGE/kelvor (default build-r/), runs `R CMD build` (the tarball
# lands in STAGE), then `R CMD INSTALL` into DIR (default: R's first library,
# .libPaths()[1]). --check runs `R CMD check --no-manual` on the tarball
# (no network needed; KELVOR_BIN, when set, lets the tests compare with that
# command line). MAKEFLAGS (e.g. -j2) is passed on to the compiler runs.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
stage_dir="$root/build-r"
lib=""
check=0
install=1
while [ $# -gt 0 ]; do
  case "$1" in
    --lib) lib="$2"; shift 2 ;;
    --check) check=1; shift ;;
    --no-install) install=0; shift ;;
    --stage) stage_dir="$2"; shift 2 ;;
    *) echo "build_r.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

version=$(sed -n 's/^project(kelvor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "build_r.sh: no version in CMakeLists.txt" >&2; exit 1; }

mkdir -p "$stage_dir"
stage_dir="$(cd "$stage_dir" && pwd)"
pkg="$stage_dir/kelvor"
# The stage is ours alone: a fresh folder each time, never a link.
rm -rf -- "$pkg"
mkdir "$pkg"
cp -R "$root/r/." "$pkg/"
rm -f "$pkg/src/Makevars.in"

# The engine: every module the package links, as the CMake build compiles it.
modules="application core database datafiles engine gls numerics parallel plot selection text validation"
engine="$pkg/src/engine"
mkdir -p "$engine/include/kelvor"
for m in $modules; do
  mkdir -p "$engine/$m"
  cp "$root/src/$m/"*.h "$engine/$m/" 2>/dev/null || true
  cp "$root/src/$m/"*.cpp "$engine/$m/"
done
# What only the command line does (its output files and their signal
# handling, its data-folder lookup and lock, its image cache) stays out: R
# writes no files of its own and ends no process.
# (pictures are the command line's SVG files.)
rm -f "$engine/application/output_files.cpp" "$engine/application/databases.cpp" \
      "$engine/application/database_cache.cpp" "$engine/application/pictures.cpp"
# The reference kernels are the tests' and benchmarks' yardstick, not the engine's.
rm -f "$engine/numerics/kernels_reference.cpp" "$engine/numerics/kernels_reference.h"
cp "$root/include/kelvor/"*.h "$engine/include/kelvor/"
IFS=. read -r major minor patch <<EOF
$version
EOF
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/" -e "s/@PROJECT_VERSION_MINOR@/$minor/" \
    -e "s/@PROJECT_VERSION_PATCH@/$patch/" -e "s/@PROJECT_VERSION@/$version/" \
    "$root/cmake/version.h.in" > "$engine/include/kelvor/version.h"
Rscript -e 'Rcpp::compileAttributes(commandArgs(TRUE)[1])' "$pkg" >/dev/null
objects=$(cd "$pkg/src" && ls ./*.cpp engine/*/*.cpp | sed 's|^\./||; s|\.cpp$|.o|' | tr '\n' ' ')
machine=""
case "$(uname -m)" in
  x86_64|i?86) machine="-msse2 -mfpmath=sse" ;;
esac
rules="$stage_dir/rules.mk"
: > "$rules"
for o in $objects; do
  extra=""
  # As CMakeLists.txt compiles it: the 256-bit kernels for AVX2, without
  # fused multiply-add (they run only where the processor reports AVX2).
  if [ "$o" = engine/numerics/kernels_256.o ] && [ -n "$machine" ]; then extra=" -mavx2 -mno-fma"; fi
  # Without R's -D_FORTIFY_SOURCE=2 the kernels run as the command line's
  # (with it a 3,000-site batch took 2.31 s of CPU, without 1.97 s); they
  # copy only between their own fixed-size arrays.
  case "$o" in engine/numerics/*) extra="$extra -U_FORTIFY_SOURCE" ;; esac
  printf '%s: %s\n\t$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) $(KELVOR_ARITHMETIC)%s -c %s -o $@\n\n' \
    "$o" "${o%.o}.cpp" "$extra" "${o%.o}.cpp" >> "$rules"
done
sed -e "s|@OBJECTS@|$objects|" -e "s|@MACHINE_FLAGS@|$machine|" -e "/@RULES@/{
r $rules
d
}" "$root/r/src/Makevars.in" > "$pkg/src/Makevars"
rm -f "$rules"

sed -i "s/@VERSION@/$version/" "$pkg/DESCRIPTION"
printf 'YEAR: 2026\nCOPYRIGHT HOLDER: the kelvor developers\n' > "$pkg/LICENSE"
mkdir -p "$pkg/inst/extdata"
cp "$root/data/mv664.dat" "$root/data/rec664.txt" "$root/examples/sites.csv" "$pkg/inst/extdata/"

cd "$stage_dir"
rm -f kelvor_*.tar.gz
R CMD build --no-manual --no-build-vignettes kelvor >build.log 2>&1 || { cat build.log >&2; exit 1; }
tarball="$stage_dir/kelvor_$version.tar.gz"
echo "built $tarball"

if [ "$install" = 1 ]; then
  if [ -n "$lib" ]; then
    mkdir -p "$lib"
    R CMD INSTALL --no-test-load --library="$lib" "$tarball"
  else
    R CMD INSTALL "$tarball"
  fi
fi

if [ "$check" = 1 ]; then
  rm -rf kelvor.Rcheck
  # A check that finds a WARNING ends with status 0: its summary decides.
  _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball"
  status=$(sed -n 's/^Status: //p' kelvor.Rcheck/00check.log)
  case "$status" in
    *ERROR*|*WARNING*) echo "build_r.sh: R CMD check: $status" >&2; exit 1 ;;
  esac
fi
