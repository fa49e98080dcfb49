#!/usr/bin/env bash
# Configures and builds into build/ (build-asan/ with AddressSanitizer and
# UBSan: scripts/build.sh asan; build-tsan/ with ThreadSanitizer:
# scripts/build.sh tsan). The sanitizer builds hold only the test runners
# and the programs the core tests start, not the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
extra=()
targets=()
if [ "${1:-}" = asan ]; then
  dir=build-asan
  extra=(-DVL_SANITIZE=ON -DVL_GUI=OFF -DCMAKE_BUILD_TYPE=Debug)
  # ctest runs both runners here (an unbuilt one counts as a failure).
  targets=(--target vl_tests vl_native_tests vostrel-bridge vostrel)
fi
if [ "${1:-}" = tsan ]; then
  dir=build-tsan
  extra=(-DVL_TSAN=ON -DVL_GUI=OFF)
  targets=(--target vl_tests vostrel-bridge vostrel)
fi
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
