#!/usr/bin/env bash
# Builds the Debian package, but only once the self-test has passed:
#   bash packaging/build-deb.sh [build-dir [output-dir]]
# Configures and builds the installed targets in build-dir (default: build),
# installs them into a staging folder, runs the staged program's --selftest
# (with fresh storage, under a virtual display when there is none) and stops
# with its verdict when it fails. Then cpack writes the .deb to output-dir
# (default: build-dir/package). A release passes its settings when it first
# configures build-dir (cmake -D QUILLORA_BACKEND_ORIGIN=... and so on).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
out="$(realpath -m "${2:-$build/package}")"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target quillora quillora-release

work="$(mktemp -d "${TMPDIR:-/tmp}/quillora-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/stage" >/dev/null

echo "== self-test of the staged program"
status=0
XDG_DATA_HOME="$work/data" \
  bash "$root/scripts/with-display.sh" "$work/stage/bin/quillora" --selftest --selftest-out "$work/selftest.json" \
  2>"$work/selftest.err" || status=$?
if [ "$status" -ne 0 ]; then
  [ -s "$work/selftest.json" ] || cat "$work/selftest.err" >&2
  echo "packaging stopped: the self-test failed (exit $status)" >&2
  exit 1
fi

mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
