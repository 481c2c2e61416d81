#!/usr/bin/env bash
# CI: the unit tests once more in an AddressSanitizer + UndefinedBehavior-
# Sanitizer build (build-asan), then the tests that run code on several
# threads in a ThreadSanitizer build (build-tsan). Any sanitizer report ends
# the test that caused it with a failure. The suppression files in
# tests/sanitizers/ name frames of system libraries only.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
tests_at_once=$((jobs * 2))  # the tests wait more than they compute: see scripts/test.sh
supp="$PWD/tests/sanitizers"

# Tests that exercise threads: the log and the data folder from many threads,
# the web-view layer called from other threads, the bridge's overlapping calls
# and its reads of the updater's state, the update check's own thread, the
# local test servers' threads, files replaced by several threads at once.
TSAN_TESTS='^shell\.(Log|DataDir|Webview[A-Za-z]*|Api[A-Za-z]*)\.|^updater\.(CheckTest|Faults)\.|^updater\.Hostile\.Dripping|^base\.ReplaceFile\.Concurrent'
TSAN_TARGETS=(base_files_test shell_log_test shell_locations_test shell_webview_test shell_api_test updater_check_test
              updater_adversarial_test updater_faults_test)

status=0
run() { "$@" || status=1; }  # goes on after a failure; the script fails at the end
took() { echo "== $1 took $((SECONDS - since)) s"; since=$SECONDS; }
since=$SECONDS

build() {  # build <dir> <sanitizers> <extra flags> <targets...>
  local dir=$1 sanitize=$2 flags=$3
  shift 3
  local present=(quillora-release)  # the tests make their fixtures with it
  for t in "$@"; do  # <area>_<name> is built from tests/<area>/<name>.cpp
    if [ -e "tests/${t%%_*}/${t#*_}.cpp" ]; then present+=("$t"); fi
  done
  # -O1 with line tables only (-g1): quick to build, fast enough to run, and
  # the reports keep their file names and line numbers; full debug
  # information would nearly double the compile time of the larger tests.
  local IFS=';'
  cmake -S . -B "$dir" -DQUILLORA_SANITIZE="$sanitize" -DQUILLORA_BENCH=OFF -DQUILLORA_FUZZ=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DQUILLORA_SELECTED_TESTS="${present[*]}" >/dev/null
  cmake --build "$dir" -j"$jobs" --target selected_tests
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
# Without UBSan's vptr check: the project has no virtual functions, and the
# check misfires when libjavascriptcoregtk runs libstdc++'s shared_ptr code
# instantiated in our binaries on objects whose type information is its own.
# Only what the unit tests need; the end-to-end tests do not run here, nor
# the page's own tests (tests/shell/page*_test.cpp), which check the page's
# file and its scripts in the engine and run none of the program's code.
unit_targets=()
for f in tests/base/*_test.cpp tests/shell/*_test.cpp tests/updater/*_test.cpp tests/tools/*_test.cpp; do
  case $f in tests/shell/page*_test.cpp) continue ;; esac
  area=${f#tests/}; area=${area%%/*}
  unit_targets+=("${area}_$(basename "$f" .cpp)")
done
build build-asan address,undefined -fno-sanitize=vptr "${unit_targets[@]}"
took "ASan build"
# The ThreadSanitizer tree builds meanwhile, at a lower priority: the ASan
# tests spend much of their time waiting on their servers and timers, and the
# build takes only the time they leave.
tsan_log=$(mktemp)
trap 'rm -f "$tsan_log"' EXIT
(renice -n 10 -p "$BASHPID" >/dev/null && build build-tsan thread "" "${TSAN_TARGETS[@]}") >"$tsan_log" 2>&1 &
tsan_build=$!
asan="halt_on_error=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
# The base library, the updater and the release tool with leak checking.
ASAN_OPTIONS="$asan:detect_leaks=1" \
  run ctest --test-dir build-asan --output-on-failure -j"$tests_at_once" --timeout 900 -L '^(base|updater|tools)$' --no-tests=error
# The shell without it: the web-view layer keeps every window until the
# process ends by design, so each test's window would count as a leak.
ASAN_OPTIONS="$asan:detect_leaks=0" \
  run bash scripts/with-display.sh ctest --test-dir build-asan --output-on-failure -j"$tests_at_once" --timeout 900 --no-tests=error \
    -L '^shell$' -E '^shell\.Page[A-Za-z]*\.'
took "ASan tests"

echo "== ThreadSanitizer: threaded tests"
if ! wait "$tsan_build"; then
  cat "$tsan_log"
  echo "the ThreadSanitizer build failed"
  exit 1
fi
tail -n 3 "$tsan_log"
took "the rest of the TSan build"
NO_AT_BRIDGE=1 TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0" \
  run bash scripts/with-display.sh ctest --test-dir build-tsan --output-on-failure -j"$tests_at_once" --timeout 900 \
    -R "$TSAN_TESTS" --no-tests=error
took "TSan tests"
exit $status
