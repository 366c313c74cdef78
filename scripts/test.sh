#!/usr/bin/env bash
# Installs what the till needs, builds it and runs every test. With
# TILL_ASAN=1 it then builds the core and UI tests again with AddressSanitizer
# and UBSan (in ./build-asan) and runs them, so that freed memory and
# undefined behaviour fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The tests build into their own folder with light optimisation and line
# tables only: about half the compile time of the till's own build, and
# backtraces still name files and lines.
export BUILD_DIR="${BUILD_DIR:-build-test}"
BUILD_TYPE=None EXTRA_CXX_FLAGS="-O1 -g1 -DNDEBUG" bash scripts/build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

if [ "${TILL_ASAN:-0}" = "1" ]; then
  # -O1 with line tables only: quick to build, still readable reports.
  BUILD_DIR=build-asan BUILD_TYPE=None \
  EXTRA_CXX_FLAGS="-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  EXTRA_CMAKE_ARGS="-DTILL_BUILD_BENCH=OFF" \
  BUILD_TARGETS="till_core_tests till_ui_tests" \
    bash scripts/build.sh
  # Qt's own allocations outlive the tests on purpose: leaks are not checked.
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
fi
