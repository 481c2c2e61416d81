#!/usr/bin/env bash
# Builds every libFuzzer target (clang) in build-fuzz and runs each on a copy
# of its seed corpus.
#   bash scripts/fuzz.sh            20000 runs of each target
#   bash scripts/fuzz.sh 10000000   that many runs of each
#   bash scripts/fuzz.sh 300s       five minutes of each
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_JOBS
# (parallel fuzzing processes per target, default 1; the runs are split among
# them), FUZZ_KEEP (a folder that receives the grown corpora and any crash
# inputs; default a temporary folder that is removed afterwards).
# Exits non-zero when any target finds a crash, a leak or a failed check.
set -euo pipefail
cd "$(dirname "$0")/.."
budget=${1:-20000}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-1}

# The preset "fuzz": clang, -O1 with line tables as the sanitizer trees, so
# that crash reports keep file and line.
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)" >/dev/null

if [ -n "${FUZZ_KEEP:-}" ]; then
  work=$FUZZ_KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

case "$budget" in
  *s) limit=(-max_total_time="${budget%s}") ;;
  *) limit=(-runs=$((budget / jobs))) ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# One target per core at a time; each report is printed in the targets'
# order once that target has ended.
fuzz_one() {  # fuzz_one <name>: runs it, leaves its exit status in <work>/<name>/status
  local name=$1 bin="$(cd "$build" && pwd)/fuzz/fuzz_$1"
  local args=("${limit[@]}" -max_len=8192 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$work/$name/crashes/" "$work/$name/corpus")
  if [ "$jobs" -gt 1 ]; then
    args=(-jobs="$jobs" -workers="$jobs" "${args[@]}")
  fi
  local rc=0
  (cd "$work/$name" && "$bin" "${args[@]}") >"$work/$name/log" 2>&1 || rc=$?
  echo "$rc" >"$work/$name/status"
}

names=()
for seeds in fuzz/seeds/*/; do
  name=$(basename "$seeds")
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "missing fuzz target $build/fuzz/fuzz_$name" >&2; exit 1; }
  mkdir -p "$work/$name/corpus" "$work/$name/crashes"
  cp -r "$seeds". "$work/$name/corpus/"
  names+=("$name")
done
parallel=$(( $(nproc) / jobs )); [ "$parallel" -ge 1 ] || parallel=1
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait

status=0
for name in "${names[@]}"; do
  echo "== fuzz_$name (${budget})"
  if [ "$(cat "$work/$name/status")" != 0 ]; then
    status=1
    echo "fuzz_$name FAILED; its log:" >&2
    tail -n 60 "$work/$name/log" >&2
    for crash in "$work/$name"/crashes/*; do
      [ -e "$crash" ] || continue
      echo "crash input $crash (base64): $(base64 -w0 "$crash")" >&2
    done
  else
    grep -hE '^(stat::|#[0-9]+.*DONE|Done )' "$work/$name"/*log | tail -n 12 || true
  fi
done
exit $status
