#!/usr/bin/env bash
# Configures a build folder (default: build) for the test command with every
# option it relies on set explicitly, whatever configured that folder before:
# scripts/run.sh, for one, leaves build/ with the tests and benchmarks off.
#   bash scripts/configure-tests.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
# Built with line tables for debug information, which is what test reports
# and backtraces use (full debug information at -O2 doubles the build), and
# linked with the gold linker, which links the many test programs in a
# quarter of the default linker's time.
cmake -S . -B "${1:-build}" -DQUILLORA_TESTS=ON -DQUILLORA_BENCH=ON -DQUILLORA_FUZZ=OFF -DQUILLORA_SANITIZE= \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold >/dev/null
