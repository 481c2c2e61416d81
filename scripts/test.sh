#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the unit and
# end-to-end tests (under a virtual display when there is none), then the
# unit tests again under the sanitizers, then a short run of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/configure-tests.sh build
cmake --build build -j"$jobs"
bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900 --no-tests=error

for extra in scripts/test-*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra"
done
echo "All tests passed."
