#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test, stage by stage in the
# order below; each stage says how long it took. A failed stage is reported
# and the next one runs; the command fails at the end if any failed.
#   unit and end-to-end tests   build/       (under a virtual display when there is none)
#   sanitizers                  build-asan/, build-tsan/   scripts/test-sanitizers.sh
#   stub settings               build-e2e/   scripts/test-selftest.sh
#   fuzzing                     build-fuzz/  scripts/test-fuzz.sh
#   Windows                     build-win/   scripts/test-windows.sh
source "$(dirname "$0")/stage.sh"

bash scripts/install-deps.sh
took "set-up"
bash scripts/configure-tests.sh build
cmake --build build -j"$jobs"
took "build"
# The Windows tree and then the fuzzing tree build in the background while
# the stages before theirs run: they take the time those stages' tests leave
# idle, and their stages find them built (and report any build error
# themselves). The fuzzing stage waits for both, so that no two builds share a
# tree. Stopped on any exit.
in_background bash -c 'bash scripts/test-windows.sh --build-only; bash scripts/fuzz.sh --build-only' >/dev/null 2>&1
ahead=$!
check "tests" bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j"$tests_at_once" --timeout 900 \
  --no-tests=error
took "tests"

for stage in sanitizers selftest fuzz windows; do
  [ "$stage" = fuzz ] && { wait "$ahead" || true; }
  echo "== $stage (scripts/test-$stage.sh)"
  check "$stage" bash "scripts/test-$stage.sh"
  took "$stage"
done
echo "== all of it took $SECONDS s"
finish
echo "All tests passed."
