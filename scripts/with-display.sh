#!/usr/bin/env bash
# Runs a command with a display: the current one, or a virtual one started
# here (and stopped afterwards) when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
for n in $(seq 99 -1 50); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/tmp/xvfb-$n.log 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
# GTK's accessibility bridge makes blocking D-Bus calls to the session's
# accessibility registry when a window or dialog appears, and on a loaded
# machine one can wait out D-Bus's 25 s time-out, past the file-dialog tests'
# limits. The tests check the page's accessibility in the engine's document,
# not through that bridge.
export NO_AT_BRIDGE=1
status=0
if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@" || status=$?
else
  "$@" || status=$?
fi
exit $status
