#!/usr/bin/env bash
# Follows the README's quick start on a fresh clone of the committed tree:
# the set-up command that runs kelvor2003 on the bundled data, the install
# step into a temporary prefix, `kelvor --version` and the one-site
# estimate by the names the README gives them (their exit statuses, and the
# estimate's output against the one the README shows), then a program of
# one's own built with find_package(kelvor) against that prefix. Nothing may
# be left in the clone outside its ignored folders.
#   bash scripts/check_quickstart.sh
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

step "find_package(kelvor) from examples/ against the prefix"
cmake -S examples -B "$work/example-build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/example.log" 2>&1 &&
  cmake --build "$work/example-build" >>"$work/example.log" 2>&1 ||
  { cat "$work/example.log"; fail "examples/ did not build against the installed package"; }
grep -q "kelvor $version from $prefix" "$work/example.log" || fail "find_package found another kelvor"
out=$("$work/example-build/engine_example" "$prefix/share/kelvor/data") || fail "engine_example exited with $?"
echo "$out" | grep -q "^kelvor library $version$" || fail "the library reports another version: $out"
echo "$out" | grep -q "664 stations loaded" || fail "engine_example did not load the installed data: $out"

dirty=$(git status --porcelain)
[ -z "$dirty" ] || fail "the quick start left files in the clone: $dirty"
step "the quick start works from a fresh clone (kelvor $version)"
