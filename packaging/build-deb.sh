#!/usr/bin/env bash
# Builds the Debian packages quillora and quillora-release, but only once the
# self-test has passed:
#   bash packaging/build-deb.sh [build-dir [output-dir]]
# Configures build-dir (default: build) and refuses, with one line naming
# them, any placeholder settings or placeholder key file it still has. Then it
# builds the installed targets, installs them into a staging folder, runs the
# staged program's --selftest (with fresh storage, under a virtual display
# when there is none) and stops with its verdict when it fails. Then cpack
# writes the two .deb files to output-dir (default: build-dir/package). A
# release passes its settings when it first configures build-dir
# (cmake -D QUILLORA_BACKEND_ORIGIN=... and so on, see cmake/Settings.cmake).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
out="$(realpath -m "${2:-$build/package}")"

cmake -S "$root" -B "$build" >/dev/null
# A release replaces every placeholder first: the configure step lists those
# still left (cmake/Settings.cmake).
mapfile -t left <"$build/placeholders.txt"
if [ ${#left[@]} -gt 0 ]; then
  settings="" keyfile=""
  for p in "${left[@]}"; do
    if [[ $p == QUILLORA_* ]]; then settings+="${settings:+, }$p"; else keyfile=$p; fi
  done
  what=()
  noun=setting; [[ $settings == *,* ]] && noun=settings
  [ -n "$settings" ] && what+=("the placeholder $noun $settings (cmake -D NAME=value on $build)")
  [ -n "$keyfile" ] && what+=("the placeholder key file $keyfile (put your quillora-release keygen line in it, or set QUILLORA_UPDATE_KEYS to your key file)")
  line="packaging refused: replace ${what[0]}"
  [ ${#what[@]} -gt 1 ] && line+=" and ${what[1]}"
  echo "$line" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)" --target quillora quillora-release quillora-docs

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
