#!/usr/bin/env bash
# CI: every fuzz target briefly on its seed corpus (copied to a temporary
# folder, so nothing is written into the tree); fails on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/fuzz.sh "${QUILLORA_FUZZ_RUNS:-20000}"
