#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Quillora from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF >/dev/null
cmake --build build --target quillora -j"$(nproc)"
exec ./build/quillora "$@"
