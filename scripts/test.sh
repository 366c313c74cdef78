#!/usr/bin/env bash
# Installs what the till needs, builds it and runs every test.
#
# The tests build with AddressSanitizer and UBSan (in ./build-asan), so freed
# memory and undefined behaviour fail the run. They build at -O0 with line
# tables only: a sanitized -O0 build costs about what the plain -O1 build
# costs, so it is the one test build and CI stays within its time.
# TILL_ASAN=0 builds and runs them without the sanitizers instead (in
# ./build-test, -O1), which is quicker to run while working.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Tests run three to every two cores: a test spends about a fifth of its
# time waiting (for its files to reach the disk, for a child process, a
# socket or a timer), and a third test takes the core meanwhile.
TEST_JOBS=$(( $(nproc) * 3 / 2 ))
[ "$TEST_JOBS" -ge 1 ] || TEST_JOBS=1

if [ "${TILL_ASAN:-1}" = "0" ]; then
  export BUILD_DIR="${BUILD_DIR:-build-test}"
  BUILD_TYPE=None EXTRA_CXX_FLAGS="-O1 -g1 -DNDEBUG" bash scripts/build.sh
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TEST_JOBS"
  exit 0
fi

export BUILD_DIR="${BUILD_DIR:-build-asan}"
# The sanitized tree is compiled with Clang: at -O0 with AddressSanitizer and
# UBSan it compiles the same batches in about half the time GCC takes (GCC
# spends most of it generating the instrumented code), and compiling is most
# of a clean build. The sanitizers check the same under either compiler.
# Clang's function-type check is left out as GCC has none: Clang 14 cannot
# emit it for inline functions that live in sections of their own.
# The till itself and the benchmarks build with GCC (scripts/build.sh).
# Global variables are not instrumented (-asan-globals=0) and the
# programs are linked at fixed addresses (-no-pie): with both, a test
# program starts in a fraction of a second instead of three, which is most of
# the suite's time, since every test runs in a process of its own. Heap, stack
# and use-after-free checks are unaffected.
# UBSan's null check is off: Qt hands a signal's private tag to a slot as a
# null reference (every awaited QTimer::timeout), and a null pointer used for
# real still stops the test with a segmentation fault that ASan reports.
# The benchmarks are built with the till itself (scripts/run.sh, ./build) and
# timed from a Release build: the sanitized test build leaves them out.
EXTRA_CMAKE_ARGS="${EXTRA_CMAKE_ARGS:-} -DTILL_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++" \
BUILD_TYPE=None \
EXTRA_CXX_FLAGS="-O0 -g1 -fsanitize=address,undefined -fno-sanitize=null,function -fno-sanitize-recover=all -fno-omit-frame-pointer -mllvm -asan-globals=0" \
EXTRA_LINK_FLAGS="-no-pie" \
  bash scripts/build.sh
# Qt's own allocations outlive the tests on purpose: leaks are not checked.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TEST_JOBS"
