#!/usr/bin/env bash
# Builds both programs and runs every test:
#   1. the plain build (warnings are errors) and all its tests, the Python
#      package's among them (pytest, a two-worker Dask cluster on 127.0.0.1),
#      then the layering and static-storage check of the library;
#   2. a shared-library build (-DBUILD_SHARED_LIBS=ON): the tests of the
#      public interface on libkelvor.so;
#   3. the same tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. the thread-safety test and the service's concurrency test under
#      ThreadSanitizer;
#   5. the R package: built and `R CMD check`ed, its tests comparing it with
#      the command line of step 1 (scripts/build_r.sh, about 70 s on 2 cores);
#   6. the HTML report rendered in headless Chromium (scripts/browser_check.sh);
#   7. the README's quick start on a fresh clone: build, install to a temporary
#      prefix, the commands by name, find_package(kelvor) from examples/ on
#      the static and on the shared library (scripts/check_quickstart.sh,
#      about a minute on 2 cores; the shared library comes from step 2);
#   8. the extra checks: fuzzing of the readers and a memory check (scripts/checks.sh).
set -eu
cd "$(dirname "$0")/.."
start=$(date +%s)
# Each step's wall time, printed at the end, so a slow step shows itself.
stage_start=$start stages=""
stage() {
  local now; now=$(date +%s)
  stages="$stages$(printf '  %5d s  %s' $((now - stage_start)) "$1")
"
  stage_start=$now
}
bash scripts/install_deps.sh
stage "dependencies"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOR_WERROR=ON -DKELVOR_PYTHON=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
bash scripts/check_layers.sh build
stage "1 plain build and tests"

# The shared library and what links it: the tests of the public interface
# and the example (the rest of the suite links the internal archive, as in
# step 1). The whole suite on a shared build passes too, but costs 389 s of
# build and 43 s of tests on 2 cores.
cmake -S . -B build-shared -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOR_WERROR=ON -DBUILD_SHARED_LIBS=ON
cmake --build build-shared -j "$jobs" --target public_interface_tests
ctest --test-dir build-shared --output-on-failure -j "$jobs" -L public
stage "2 shared library"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKELVOR_SANITIZE=ON -DKELVOR_WERROR=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
stage "3 address and undefined-behaviour sanitizers"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOR_TSAN=ON -DKELVOR_WERROR=ON
cmake --build build-tsan -j "$jobs" --target thread_safety_test kelvor-serve
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/thread_safety_test
# The service with more clients than workers and queue (about 3 s).
KELVOR_SERVE="$PWD/build-tsan/kelvor-serve" KELVOR_CLI="$PWD/build/kelvor" KELVOR_DATA="$PWD/data" \
  KELVOR_SOURCE_DIR="$PWD" XDG_CACHE_HOME="$PWD/build-tsan/test-cache" TSAN_OPTIONS=halt_on_error=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/serve/test_concurrency.py
stage "4 thread sanitizer"

KELVOR_BIN="$PWD/build/kelvor" MAKEFLAGS="-j$jobs" bash scripts/build_r.sh --no-install --check
stage "5 R package"

bash scripts/browser_check.sh
stage "6 browser"
KELVOR_SHARED_BUILD="$PWD/build-shared" bash scripts/check_quickstart.sh
stage "7 quick start"

if [ -f scripts/checks.sh ]; then bash scripts/checks.sh; fi
stage "8 fuzzing, memory and symbol checks"
printf "%s" "$stages"
echo "all tests passed in $(( $(date +%s) - start )) s"
