# What every test stage shares; sourced by scripts/test.sh and the stage
# scripts it lists. A failed build ends the stage at once (set -e); a failed
# test run is counted and the stage goes on, and then exits 1 (finish).
# Background work started with in_background is stopped on any exit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc)
# Tests wait on processes, servers and timers more than they compute: twice
# as many tests as cores keep the cores busy.
tests_at_once=$((jobs * 2))

failed=()
since=$SECONDS
background=()

took() { echo "== $1 took $((SECONDS - since)) s"; since=$SECONDS; }

# check <what> <command...>: a test run; a failure is reported and counted.
check() {
  local what=$1
  shift
  "$@" || { echo "== FAILED: $what" >&2; failed+=("$what"); }
}

# in_background <command...>: runs a command or function at a lower priority
# in a process group of its own (job control is on only while it starts), so
# that stopping it stops everything it started; leaves its id in $!.
in_background() {
  set -m
  (renice -n 10 -p "$BASHPID" >/dev/null; "$@") &
  set +m
  background+=($!)
}

stop_background() {
  local pid
  for pid in "${background[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
}
trap stop_background EXIT

finish() {
  if [ "${#failed[@]}" -gt 0 ]; then
    echo "== failed: ${failed[*]}" >&2
    exit 1
  fi
}
