#!/usr/bin/env bash
# Configures and builds into build/ (build-asan/ with AddressSanitizer and
# UBSan: scripts/build.sh asan; build-tsan/ with ThreadSanitizer, only the
# core tests and the programs they start: scripts/build.sh tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
extra=()
if [ "${1:-}" = asan ]; then
  dir=build-asan
  extra=(-DVL_SANITIZE=ON -DVL_GUI=OFF -DCMAKE_BUILD_TYPE=Debug)
fi
targets=()
if [ "${1:-}" = tsan ]; then
  dir=build-tsan
  extra=(-DVL_TSAN=ON -DVL_GUI=OFF)
  targets=(--target vl_tests vostrel-bridge vostrel)
fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
