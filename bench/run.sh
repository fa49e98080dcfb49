#!/usr/bin/env bash
# Runs the benchmarks and prints their figures and ratios against their
# baselines. Nothing here is pass/fail; see bench/README.md.
#   bench/run.sh [BUILD_DIR]      (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

echo "== paged listing"
bash bench/listing.sh "$build" || status=1

echo "== window host"
bash bench/window.sh "$build" || status=1

echo "== page start-up"
bash bench/page.sh "$build" || status=1

echo "== browsing a large folder"
bash bench/browse.sh "$build" 1 || status=1

echo "== name search"
bash bench/search.sh "$build" || status=1

echo "== folder measuring"
bash bench/measure.sh "$build" || status=1

echo "== permanent delete"
bash bench/delete.sh "$build" || status=1

echo "== copy and move"
bash bench/transfer.sh "$build" || status=1

exit $status
