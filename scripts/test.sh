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
# The Windows tree builds in the background while the stages before its own
# run: it takes the time their tests leave idle, and its stage finds it built
# (and reports any build error itself). Stopped on any exit.
in_background bash scripts/test-windows.sh --build-only >/dev/null 2>&1
win_build=$!
check "tests" bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j"$tests_at_once" --timeout 900 \
  --no-tests=error
took "tests"

for stage in sanitizers selftest fuzz windows; do
  [ "$stage" = windows ] && { wait "$win_build" || true; }
  echo "== $stage (scripts/test-$stage.sh)"
  check "$stage" bash "scripts/test-$stage.sh"
  took "$stage"
done
echo "== all of it took $SECONDS s"
finish
echo "All tests passed."
