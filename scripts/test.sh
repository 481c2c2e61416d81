#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the unit and
# end-to-end tests (under a virtual display when there is none), then the
# unit tests again under the sanitizers, then a short run of every fuzzer.
# Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Tests wait on processes, servers and timers more than they compute: twice
# as many tests as cores keep the cores busy.
tests_at_once=$((jobs * 2))
took() { echo "== $1 took $((SECONDS - since)) s"; since=$SECONDS; }
since=$SECONDS

bash scripts/install-deps.sh
took "set-up"
bash scripts/configure-tests.sh build
cmake --build build -j"$jobs"
took "build"
# The Windows tree builds in the background at a lower priority while the
# other stages run: it takes the time that their tests leave idle, and its
# own stage finds it built (and reports any build error itself).
nice -n 10 bash scripts/test-windows.sh --build-only >/dev/null 2>&1 &
win_build=$!
bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j"$tests_at_once" --timeout 900 --no-tests=error
took "tests"

for extra in scripts/test-*.sh; do
  [ -e "$extra" ] || continue
  [ "$extra" = scripts/test-windows.sh ] && { wait "$win_build" || true; }
  echo "== $extra"
  bash "$extra"
  took "$extra"
done
echo "== all of it took $SECONDS s"
echo "All tests passed."
