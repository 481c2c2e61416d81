#!/usr/bin/env bash
# Configures a build folder (default: build) for the test command with every
# option it relies on set explicitly, whatever configured that folder before:
# scripts/run.sh, for one, leaves build/ with the tests and benchmarks off.
#   bash scripts/configure-tests.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "${1:-build}" -DQUILLORA_TESTS=ON -DQUILLORA_BENCH=ON -DQUILLORA_FUZZ=OFF -DQUILLORA_SANITIZE= \
  >/dev/null
