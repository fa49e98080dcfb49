#!/usr/bin/env bash
# Configures and builds into build/ (and build-asan/ with sanitizers when
# asked: scripts/build.sh asan).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
extra=()
if [ "${1:-}" = asan ]; then
  dir=build-asan
  extra=(-DVL_SANITIZE=ON -DVL_GUI=OFF -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
