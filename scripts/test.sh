#!/usr/bin/env bash
# Installs what the till needs, builds it and runs every test on both trees,
# one after the other; the run fails when either fails:
#
# 1. On the sanitized tree (./build-asan): Clang with AddressSanitizer and
#    UBSan at -O0, so freed memory and undefined behaviour fail the run.
# 2. On the optimised build a shop runs (./build): GCC, Release (-O3), the
#    same build scripts/run.sh starts the till from. A fault only GCC brings
#    out (a coroutine's frame, a temporary's lifetime) shows there only.
#
# TILL_TREES=asan or TILL_TREES=release runs one of the two trees only.
# TILL_ASAN=0 builds and runs the tests once, without the sanitizers,
# lightly optimised (in ./build-test): quicker while working.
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

# The sanitized tree is compiled with Clang: at -O0 with AddressSanitizer and
# UBSan it compiles the same batches in about half the time GCC takes (GCC
# spends most of it generating the instrumented code), and compiling is most
# of a clean build. The sanitizers check the same under either compiler.
# Clang's function-type check is left out as GCC has none: Clang 14 cannot
# emit it for inline functions that live in sections of their own.
# Global variables are not instrumented (-asan-globals=0) and the
# programs are linked at fixed addresses (-no-pie): with both, a test
# program starts in a fraction of a second instead of three, which is most of
# the suite's time, since every test runs in a process of its own. Heap, stack
# and use-after-free checks are unaffected.
# UBSan's null check is off: Qt hands a signal's private tag to a slot as a
# null reference (every awaited QTimer::timeout), and a null pointer used for
# real still stops the test with a segmentation fault that ASan reports.
# The benchmarks are left out of this tree: they are timed from the
# optimised build.
# (Each step ends the tree with its failure: errexit does not hold inside a
# function called from a test of its status.)
run_asan_tree() {
  EXTRA_CMAKE_ARGS="${EXTRA_CMAKE_ARGS:-} -DTILL_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++" \
  BUILD_DIR=build-asan BUILD_TYPE=None \
  EXTRA_CXX_FLAGS="-O0 -g1 -fsanitize=address,undefined -fno-sanitize=null,function -fno-sanitize-recover=all -fno-omit-frame-pointer -mllvm -asan-globals=0" \
  EXTRA_LINK_FLAGS="-no-pie" \
    bash scripts/build.sh || return 1
  rm -f build-asan/Testing/Temporary/LastTestsFailed.log
  # Qt's own allocations outlive the tests on purpose: leaks are not checked.
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j "$TEST_JOBS"
}

# The optimised build: the till and its tests, as scripts/build.sh makes
# them by default and scripts/run.sh starts the till. The benchmarks are
# timed by hand from this tree (bash scripts/build.sh builds them); the test
# run leaves them out, a sixth of the tree's compile time.
run_release_tree() {
  EXTRA_CMAKE_ARGS="${EXTRA_CMAKE_ARGS:-} -DTILL_BUILD_BENCH=OFF" \
  BUILD_DIR=build BUILD_TYPE=Release bash scripts/build.sh || return 1
  rm -f build/Testing/Temporary/LastTestsFailed.log
  ctest --test-dir build --output-on-failure -j "$TEST_JOBS"
}

status=0
trees="${TILL_TREES:-asan release}"
if [[ " $trees " == *" asan "* ]]; then
  echo "== The sanitized tree (Clang, AddressSanitizer and UBSan, -O0) =="
  run_asan_tree || status=1
fi
if [[ " $trees " == *" release "* ]]; then
  echo "== The optimised build a shop runs (GCC, Release) =="
  run_release_tree || status=1
fi
# The failures of both trees once more at the end, where a short tail of
# the run's output shows them.
for tree in $trees; do
  dir=build; [ "$tree" = asan ] && dir=build-asan
  log="$dir/Testing/Temporary/LastTestsFailed.log"
  if [ -s "$log" ]; then
    echo "Failed in ./$dir:"
    sed 's/^/  /' "$log"
  fi
done
[ "$status" -eq 0 ] || echo "The suite failed on at least one tree (see above)."
exit "$status"
