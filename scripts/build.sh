#!/usr/bin/env bash
# Configures and builds the till, its tests and its benchmarks into ./build.
#   BUILD_DIR       the build folder (default build)
#   BUILD_TYPE      the CMake build type (default Release: the build a shop runs)
#   EXTRA_CXX_FLAGS added to the compiler flags (and to the link flags)
#   EXTRA_LINK_FLAGS added to the link flags of programs only
#   EXTRA_CMAKE_ARGS more configure arguments, split at blanks
#   BUILD_TARGETS   only these targets, split at blanks (default: all)
#   BUILD_JOBS      parallel compile jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
# Paths relative to the tree, so a clone in another folder reuses the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
EXTRA_CXX_FLAGS="${EXTRA_CXX_FLAGS:-}"
read -r -a extra_args <<< "${EXTRA_CMAKE_ARGS:-}"
read -r -a targets <<< "${BUILD_TARGETS:-}"
# The benchmarks are built unless a caller says otherwise (the test run
# leaves them out of the optimised tree).
cmake -S . -B "$BUILD_DIR" -G Ninja -DTILL_BUILD_BENCH=ON \
  -DCMAKE_CXX_FLAGS="-fdebug-prefix-map=$PWD=. $EXTRA_CXX_FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$EXTRA_CXX_FLAGS ${EXTRA_LINK_FLAGS:-}" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "${extra_args[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$BUILD_DIR" -j "${BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"
else
  cmake --build "$BUILD_DIR" -j "${BUILD_JOBS:-$(nproc)}"
fi
