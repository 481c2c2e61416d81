#!/usr/bin/env bash
# The README's two commands in their order: a build folder configured as
# scripts/run.sh leaves it (tests and benchmarks off) has no test, and ctest
# must fail on it rather than pass; configured by the test command's own step
# it lists the test programs again.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir="$(mktemp -d "${TMPDIR:-/tmp}/quillora-testcmd.XXXXXX")"
trap 'rm -rf "$dir"' EXIT

cmake -S "$root" -B "$dir" -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF >/dev/null  # as scripts/run.sh
if ctest --test-dir "$dir" --no-tests=error >"$dir/none.out" 2>&1; then
  echo "FAIL: ctest --no-tests=error passed in a folder without tests"; cat "$dir/none.out"; exit 1
fi

bash "$root/scripts/configure-tests.sh" "$dir"
ctest --test-dir "$dir" -N --no-tests=error >"$dir/list.out" 2>&1 || { echo "FAIL: no tests listed"; cat "$dir/list.out"; exit 1; }
# Read from a file: grep -q leaves a pipe early, and under pipefail the
# writer's broken pipe would fail the check.
cmake -L -N "$dir" >"$dir/cache.out" 2>/dev/null
grep -q '^QUILLORA_BENCH:BOOL=ON$' "$dir/cache.out" || { echo "FAIL: the benchmarks stay off"; exit 1; }
# Before the first build each test program stands for itself as <target>_NOT_BUILT.
for src in "$root"/tests/*/*_test.cpp; do
  area=$(basename "$(dirname "$src")")
  [ "$area" = windows ] && continue  # built and run by scripts/test-windows.sh in build-win
  target="${area}_$(basename "$src" .cpp)"
  grep -q "$target" "$dir/list.out" || { echo "FAIL: $target is not among the tests"; cat "$dir/list.out"; exit 1; }
done
echo "ok: $(grep -c 'Test *#' "$dir/list.out") tests listed after the test command's configure step"
