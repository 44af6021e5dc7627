#!/usr/bin/env bash
# Follows the README's quick start on a fresh clone of the committed tree:
# the set-up command that runs kelvor2003 on the bundled data, the install
# step into a temporary prefix, `kelvor --version` and the one-site
# estimate by the names the README gives them (their exit statuses, and the
# estimate's output against the one the README shows), then a program of
# one's own built with find_package(kelvor) against that prefix, on the
# static library and then on the shared one installed beside it. Nothing may
# be left in the clone outside its ignored folders.
#   bash scripts/check_quickstart.sh
# KELVOR_SHARED_BUILD names a shared build (-DBUILD_SHARED_LIBS=ON) of the
# same commit to install the shared library from (scripts/test.sh has one);
# otherwise the library alone is built shared in the clone.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d /tmp/kelvor_quickstart.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_quickstart: $*" >&2; exit 1; }
step() { echo "check_quickstart: $*"; }

git clone -q "$root" "$work/clone"
clone="$work/clone"
cd "$clone"
version=$(sed -n 's/^project(kelvor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

step "bash scripts/run.sh examples/english_all.txt"
status=0
bash scripts/run.sh examples/english_all.txt >"$work/run.log" 2>&1 || status=$?
[ "$status" = 0 ] || { tail -n 20 "$work/run.log"; fail "scripts/run.sh exited with $status"; }
for r in full.txt summary.txt stations.txt; do
  [ -s "out/run-1/$r" ] || fail "run.sh left no report out/run-1/$r"
done
grep -q "reports in $clone/out/run-1/" "$work/run.log" || fail "run.sh does not say where the reports went"
# A second run keeps the first one's reports and says where its own went.
cp out/run-1/full.txt "$work/first_full.txt"
bash scripts/run.sh examples/english_all.txt >"$work/run2.log" 2>&1 || fail "the second run.sh exited with $?"
grep -q "reports in $clone/out/run-2/" "$work/run2.log" || fail "the second run.sh did not use a fresh folder"
cmp -s out/run-1/full.txt "$work/first_full.txt" || fail "the second run.sh changed the first run's reports"

step "cmake --install build --prefix PREFIX"
prefix="$work/prefix"
cmake --install build --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install failed"; }
export PATH="$prefix/bin:$PATH"
[ "$(command -v kelvor)" = "$prefix/bin/kelvor" ] || fail "kelvor is not on the PATH after the install"
[ -x "$prefix/bin/kelvor2003" ] || fail "kelvor2003 was not installed"
# kelvor serve runs the kelvor-serve installed beside kelvor.
kelvor serve --version | grep -qx "kelvor $version" || fail "kelvor serve does not run the installed kelvor-serve"

step "kelvor --version"
got=$(kelvor --version) || fail "kelvor --version exited with $?"
[ "$got" = "kelvor $version" ] || fail "kelvor --version says '$got', the project is $version"

# The one-site command of the quick start, as the README writes it, and the
# output it shows after "prints".
step "the README's one-site estimate"
awk '/^### One site/ {on=1; next} on && /^    kelvor estimate/ {cmd=1}
     cmd {sub(/^    /, ""); print; if ($0 !~ /\\$/) exit}' README.md >"$work/command.sh"
[ -s "$work/command.sh" ] || fail "no 'kelvor estimate' command under the README's '### One site'"
awk '/^### One site/ {on=1; next} on && /^prints/ {shown=1; next}
     shown && /^How to read it/ {exit} shown {print}' README.md |
  sed -e 's/^    //' | sed -e '/./,$!d' | sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}' >"$work/shown.txt"
[ -s "$work/shown.txt" ] || fail "the README shows no output of the one-site estimate"
status=0
bash "$work/command.sh" >"$work/estimate.txt" 2>"$work/estimate.err" || status=$?
[ "$status" = 0 ] || { cat "$work/estimate.err"; fail "the README's estimate exited with $status"; }
diff -u "$work/shown.txt" "$work/estimate.txt" || fail "the README's estimate prints something else than the README shows"
# The README's claim that --variables stepwise gives kelvor2003's digits: its
# command prints the 100-year figure it states, and kelvor2003's FULL report
# of the same site and choices holds the same figure.
step "the README's --variables stepwise command against kelvor2003"
awk '/gives `kelvor2003`.s digits/ {on=1} on && /^    kelvor estimate/ {cmd=1}
     cmd {sub(/^    /, ""); print; if ($0 !~ /\\$/) exit}' README.md >"$work/stepwise.sh"
[ -s "$work/stepwise.sh" ] || fail "no --variables stepwise command in the README"
stated=$(awk '/gives `kelvor2003`.s digits/ {on=1} on && /and kelvor2003 [0-9.]+/ {
           for (i = 1; i <= NF; ++i) if ($i == "kelvor2003") {v = $(i + 1); sub(/,$/, "", v); print v; exit}}' README.md)
[ -n "$stated" ] || fail "the README states no kelvor2003 figure beside its stepwise command"
bash "$work/stepwise.sh" 2>/dev/null | awk '$1 == 100 && NF == 9 {print $2}' >"$work/stepwise100.txt"
[ "$(cat "$work/stepwise100.txt")" = "$stated" ] ||
  fail "the README's stepwise command gives '$(cat "$work/stepwise100.txt")' at T = 100, the README says $stated"
mkdir "$work/c1" && cp data/* "$work/c1/" && sed '$s/^2$/1/' examples/english_all.txt >"$work/c1/answers.txt"
(cd "$work/c1" && "$clone/build/kelvor2003" <answers.txt >/dev/null 2>&1) || fail "kelvor2003 failed on the criterion-1 answers"
grep -qE " $stated( |$)" "$work/c1/full.txt" || fail "kelvor2003's FULL report of the site by criterion 1 does not hold $stated"

# The same command from a folder without data: the installed data set serves.
(cd "$work" && bash "$work/command.sh" >"$work/estimate_elsewhere.txt" 2>/dev/null) ||
  fail "the README's estimate fails outside the clone"
cmp -s "$work/estimate.txt" "$work/estimate_elsewhere.txt" || fail "the estimate differs outside the clone"

# examples/ on the installed library of the given kind (static or shared).
example_on() {
  local kind=$1 shared=$2 dir="$work/example-$1"
  cmake -S examples -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DKELVOR_SHARED="$shared" >"$dir.log" 2>&1 &&
    cmake --build "$dir" >>"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "examples/ did not build against the installed $kind library"; }
  grep -q "kelvor $version from $prefix/.* ($kind library)" "$dir.log" ||
    { grep kelvor "$dir.log"; fail "find_package found another kelvor than the $kind one in $prefix"; }
  out=$("$dir/engine_example" "$prefix/share/kelvor/data") || fail "engine_example ($kind) exited with $?"
  echo "$out" | grep -q "^kelvor library $version$" || fail "the $kind library reports another version: $out"
  echo "$out" | grep -q "664 stations loaded" || fail "engine_example ($kind) did not load the installed data: $out"
  if readelf -d "$dir/engine_example" | grep -q "(NEEDED).*libkelvor\.so"; then needs=shared; else needs=static; fi
  [ "$needs" = "$kind" ] || fail "engine_example built on the $kind library links it $needs"
}

step "find_package(kelvor) from examples/ against the prefix"
example_on static OFF

step "the shared library installed beside it, and examples/ against it"
shared_build=${KELVOR_SHARED_BUILD:-}
if [ -z "$shared_build" ]; then
  shared_build="$clone/build-shared-lib"
  cmake -S . -B "$shared_build" -DBUILD_SHARED_LIBS=ON -DKELVOR_TESTS=OFF >"$work/shared.log" 2>&1 &&
    cmake --build "$shared_build" -j "$(nproc 2>/dev/null || echo 2)" --target kelvor_engine >>"$work/shared.log" 2>&1 ||
    { tail -n 30 "$work/shared.log"; fail "the shared library did not build"; }
fi
cmake --install "$shared_build" --component library --prefix "$prefix" >"$work/install-shared.log" 2>&1 ||
  { cat "$work/install-shared.log"; fail "the shared library's install failed"; }
[ -f "$prefix/lib/libkelvor.so.$version" ] || fail "no $prefix/lib/libkelvor.so.$version"
example_on shared ON
# Both kinds in one prefix: without a choice the shared one serves.
cmake -S examples -B "$work/example-default" -DCMAKE_PREFIX_PATH="$prefix" >"$work/example-default.log" 2>&1 ||
  { cat "$work/example-default.log"; fail "examples/ did not configure against both libraries"; }
grep -q "(shared library)" "$work/example-default.log" || fail "with both kinds installed, the shared one does not serve"

dirty=$(git status --porcelain)
[ -z "$dirty" ] || fail "the quick start left files in the clone: $dirty"
step "the quick start works from a fresh clone (kelvor $version)"
