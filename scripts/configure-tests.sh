#!/usr/bin/env bash
# Configures a build folder (default: build) for the test command through the
# preset "test" (CMakePresets.json), which sets every option it relies on
# explicitly, whatever configured that folder before: scripts/run.sh, for
# one, leaves build/ with the tests and benchmarks off.
#   bash scripts/configure-tests.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset test -B "${1:-build}" >/dev/null
