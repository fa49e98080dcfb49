#!/usr/bin/env bash
# Window host benchmark under Xvfb: process start → window.__ready of the
# test page, and round trips of small commands through the real host.
#   bench/window.sh [BUILD_DIR]     (default: build)
# Prints one JSON line; nothing here is pass/fail.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mktemp -d /tmp/vl-bench-win-XXXXXX)
trap 'rm -rf "$out"' EXIT
start=$(date +%s%3N)
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/vostrel" \
  --snapshot "$out/shot.png" --web-dir tests/gui/page --run-js bench/window_rt.js \
  --wait-ms 0 >"$out/stdout" 2>"$out/stderr" || { cat "$out/stderr" >&2; exit 1; }
line=$(grep '^bench ' "$out/stdout" | sed 's/^bench //')
ready=$(sed -E 's/.*"readyAt":([0-9]+).*/\1/' <<<"$line")
echo "{\"startToReadyMs\":$((ready - start)),${line#\{}"
