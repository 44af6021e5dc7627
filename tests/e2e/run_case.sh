#!/usr/bin/env bash
# Runs the program once in a fresh folder and compares what it wrote with the
# case's expected files.
#
# usage: run_case.sh <program> <case folder> <bundled data folder>
# A case folder holds:
#   answers.txt         what is typed at the console (standard input)
#   expected_status     the exit status (default 0)
#   data/               optional data files that replace the bundled ones
#   setup.sh            optional, run in the work folder before the program
#   expected/<name>     every file the run must leave, byte for byte;
#                       expected/console.txt is standard output.
# Any other file the run leaves in the work folder fails the case: only the
# data files (and what setup.sh made) and stderr.txt may stand beside the
# expected ones.
set -u
program=$1 case_dir=$2 data_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data_dir"/* "$work"/ 2>/dev/null
if [ -d "$case_dir/data" ]; then cp -r "$case_dir/data/." "$work"/; fi
cd "$work" || exit 1
if [ -f "$case_dir/setup.sh" ]; then bash "$case_dir/setup.sh" || exit 1; fi
# The answers are read from a copy in the work folder, so that a report named
# after them is a file of the run (and a run that wrote over its standard
# input would spoil only that copy).
answers=/dev/null
if [ -f "$case_dir/answers.txt" ]; then
  cp "$case_dir/answers.txt" answers.txt || exit 1
  answers=answers.txt
fi
# What stands in the folder before the run is the case's input, not its output.
before=$(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
timeout 60 "$program" < "$answers" > console.txt 2> stderr.txt
status=$?
expected_status=0
[ -f "$case_dir/expected_status" ] && expected_status=$(cat "$case_dir/expected_status")
fail=0
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  fail=1
fi
if [ -s stderr.txt ]; then
  echo "unexpected standard error:"; head -20 stderr.txt
  fail=1
fi
for expected in "$case_dir"/expected/*; do
  [ -e "$expected" ] || continue
  name=$(basename "$expected")
  if [ ! -f "$name" ]; then
    echo "missing output file: $name"
    fail=1
  elif ! diff -u "$expected" "$name" > diff.txt; then
    echo "difference in $name:"; head -60 diff.txt
    fail=1
  fi
done
if [ "$answers" = answers.txt ] && ! cmp -s answers.txt "$case_dir/answers.txt"; then
  echo "the run changed its standard input (answers.txt)"
  fail=1
fi
after=$(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
while IFS= read -r name; do
  [ -n "$name" ] || continue
  case "$name" in console.txt|stderr.txt|diff.txt) continue ;; esac
  if [ ! -e "$case_dir/expected/$name" ]; then
    echo "unexpected output file: $name"
    fail=1
  fi
done < <(LC_ALL=C comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after"))
exit $fail
