#!/usr/bin/env bash
# Installs what the till needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The till alone: the tests and benchmarks build with scripts/test.sh.
BUILD_TARGETS="${BUILD_TARGETS:-till}" bash scripts/build.sh
exec ./"${BUILD_DIR:-build}"/till "$@"
