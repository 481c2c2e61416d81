#!/usr/bin/env bash
# CI: the unit tests once more in an AddressSanitizer + UndefinedBehavior-
# Sanitizer build (preset asan, build-asan), then the tests that run code on
# several threads (ctest label threads, set in tests/CMakeLists.txt) in a
# ThreadSanitizer build (preset tsan, build-tsan). Any sanitizer report ends
# the test that caused it with a failure. The suppression files in
# tests/sanitizers/ name frames of system libraries only.
source "$(dirname "$0")/stage.sh"
supp="$PWD/tests/sanitizers"

# build <preset> <targets...>: configures the preset's tree to build only
# these test programs (and the release tool, with which the tests make their
# fixtures) side by side through the target selected_tests.
build() {
  local preset=$1
  shift
  local present=(quillora-release)
  for t in "$@"; do  # <area>_<name> is built from tests/<area>/<name>.cpp
    if [ -e "tests/${t%%_*}/${t#*_}.cpp" ]; then present+=("$t"); fi
  done
  local IFS=';'
  cmake --preset "$preset" -DQUILLORA_SELECTED_TESTS="${present[*]}" >/dev/null
  cmake --build "build-$preset" -j"$jobs" --target selected_tests
}

# The programs of the tests labelled threads, from the test tree's listing.
threaded_programs() {
  ctest --test-dir build -N -L '^threads$' --show-only=json-v1 >"$1"
  python3 -c 'import json, os, sys
tests = json.load(open(sys.argv[1]))["tests"]
print("\n".join(sorted({os.path.basename(t["command"][0]) for t in tests if t.get("command")})))' "$1"
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
# Only what the unit tests need; the end-to-end tests do not run here, nor
# the page's own tests (tests/shell/page*_test.cpp), which check the page's
# file and its scripts in the engine and run none of the program's code.
unit_targets=()
for f in tests/base/*_test.cpp tests/shell/*_test.cpp tests/updater/*_test.cpp tests/tools/*_test.cpp; do
  case $f in tests/shell/page*_test.cpp) continue ;; esac
  area=${f#tests/}; area=${area%%/*}
  unit_targets+=("${area}_$(basename "$f" .cpp)")
done
build asan "${unit_targets[@]}"
took "ASan build"

# The ThreadSanitizer tree builds meanwhile, at a lower priority: the ASan
# tests spend much of their time waiting on their servers and timers, and the
# build takes only the time they leave.
work=$(mktemp -d)
trap 'stop_background; rm -rf "$work"' EXIT
[ -e build/CTestTestfile.cmake ] || bash scripts/configure-tests.sh build
mapfile -t tsan_targets < <(threaded_programs "$work/threaded.json")
[ "${#tsan_targets[@]}" -gt 0 ] || { echo "no test carries the label threads" >&2; exit 1; }
in_background build tsan "${tsan_targets[@]}" >"$work/tsan.log" 2>&1
tsan_build=$!

asan="halt_on_error=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
# The base library, the updater and the release tool with leak checking.
ASAN_OPTIONS="$asan:detect_leaks=1" \
  check "ASan: base, updater, tools" ctest --test-dir build-asan --output-on-failure -j"$tests_at_once" --timeout 900 \
    -L '^(base|updater|tools)$' --no-tests=error
# The shell without it: the web-view layer keeps every window until the
# process ends by design, so each test's window would count as a leak.
ASAN_OPTIONS="$asan:detect_leaks=0" \
  check "ASan: shell" bash scripts/with-display.sh ctest --test-dir build-asan --output-on-failure -j"$tests_at_once" \
    --timeout 900 --no-tests=error -L '^shell$' -E '^shell\.Page[A-Za-z]*\.'
took "ASan tests"

echo "== ThreadSanitizer: threaded tests"
if ! wait "$tsan_build"; then
  cat "$work/tsan.log"
  echo "the ThreadSanitizer build failed" >&2
  exit 1
fi
tail -n 3 "$work/tsan.log"
took "the rest of the TSan build"
NO_AT_BRIDGE=1 TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0" \
  check "TSan" bash scripts/with-display.sh ctest --test-dir build-tsan --output-on-failure -j"$tests_at_once" --timeout 900 \
    -L '^threads$' --no-tests=error
took "TSan tests"
finish
