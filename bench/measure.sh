#!/usr/bin/env bash
# Folder measuring through vostrel-bridge ("fs.measure" of the whole root
# until "measure.done") on the large fixture plus 200,000 generated files
# in 20,000 folders (bench/search_tree.sh), against `du -sb` of the same
# root in the same run.
#   bench/measure.sh [BUILD_DIR] [ROUNDS]      (default: build, 5)
# Medians of ROUNDS runs with a warm cache. Nothing here is pass/fail.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
work=$(mktemp -d /tmp/vl-bench-measure-XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target vostrel vostrel-bridge bench_search_client \
  >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
root=$work/fx
bash bench/search_tree.sh "$build" "$root"

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
du -sb "$root" >/dev/null  # warm the caches
dub=$(du -sb "$root" | cut -f1)
dums=$(for _ in $(seq "$rounds"); do
  s=$(date +%s%N)
  du -sb "$root" >/dev/null
  e=$(date +%s%N)
  awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", (e - s) / 1e6}'
done | median)

req=$(printf '{"v":1,"cmd":"fs.measure","args":{"paths":["%s"]}}' "$root")
"$build/bench_search_client" --rounds "$rounds" "$req" measure.done -- \
  "$build/vostrel-bridge" --root "$root" >"$work/client.out" 2>"$work/client.err" ||
  { cat "$work/client.err" >&2; exit 1; }
ms=$(awk '$1 == "ms" {print $2}' "$work/client.out")
val() { sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" "$work/client.out"; }

# du -sb adds the folders' own sizes; the measurement counts files only.
awk -v d="$dums" -v db="$dub" -v m="$ms" -v mb="$(val bytes)" -v mf="$(val files)" \
  -v md="$(val dirs)" -v me="$(val errors)" 'BEGIN {
  printf "measure: du -sb %d bytes; fs.measure %d bytes in %d files, %d folders, %d errors\n",
    db, mb, mf, md, me
  printf "  du -sb                   %9.1f ms\n", d
  printf "  fs.measure..done         %9.1f ms\n", m
  printf "  measure / du -sb         %9.2f   (target <= 1)\n", m / d
}'
