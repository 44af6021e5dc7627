#!/usr/bin/env bash
# Builds both programs and runs every test:
#   1. the plain build (warnings are errors) and all its tests, the Python
#      package's among them (pytest, a two-worker Dask cluster on 127.0.0.1),
#      then the layering and static-storage check of the library;
#   2. the same tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the thread-safety test under ThreadSanitizer;
#   4. the R package: built and `R CMD check`ed, its tests comparing it with
#      the command line of step 1 (scripts/build_r.sh, about 70 s on 2 cores);
#   5. the HTML report rendered in headless Chromium (scripts/browser_check.sh);
#   6. the README's quick start on a fresh clone: build, install to a temporary
#      prefix, the commands by name, find_package(kelvor) from examples/
#      (scripts/check_quickstart.sh, about a minute on 2 cores);
#   7. the extra checks: fuzzing of the readers and a memory check (scripts/checks.sh).
set -eu
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/install_deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOR_WERROR=ON -DKELVOR_PYTHON=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
bash scripts/check_layers.sh build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKELVOR_SANITIZE=ON -DKELVOR_WERROR=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOR_TSAN=ON -DKELVOR_WERROR=ON
cmake --build build-tsan -j "$jobs" --target thread_safety_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/thread_safety_test

KELVOR_BIN="$PWD/build/kelvor" MAKEFLAGS="-j$jobs" bash scripts/build_r.sh --no-install --check

bash scripts/browser_check.sh
bash scripts/check_quickstart.sh

if [ -f scripts/checks.sh ]; then bash scripts/checks.sh; fi
echo "all tests passed in $(( $(date +%s) - start )) s"
