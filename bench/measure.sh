#!/usr/bin/env bash
# Folder measuring through vostrel-bridge ("fs.measure" of the whole root
# until "measure.done") on the large fixture plus 200,000 generated files
# in 20,000 folders (bench/search_tree.sh), against `du -sb` of the same
# root in the same run.
#   bench/measure.sh [BUILD_DIR] [ROUNDS]      (default: build, 5)
# Medians of ROUNDS runs with a warm cache. Nothing here is pass/fail.
. "$(dirname "$0")/lib.sh" "$@"
bench_begin measure bench_search_client
root=$work/fx
bash bench/search_tree.sh "$build" "$root"

du -sb "$root" >/dev/null  # warm the caches
dub=$(du -sb "$root" | cut -f1)
dums=$(timeit du -sb "$root")

req=$(printf '{"v":1,"cmd":"fs.measure","args":{"paths":["%s"]}}' "$root")
run_client "$build/bench_search_client" --rounds "$rounds" "$req" measure.done -- \
  "$build/vostrel-bridge" --root "$root"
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
