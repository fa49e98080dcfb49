#!/usr/bin/env bash
# Name search through vostrel-bridge ("search.start" until "search.done",
# hidden items included) on the large fixture plus 200,000 generated files
# in 20,000 folders (bench/search_tree.sh), against `find ROOT -iname
# '*frag*'` and `fdfind -HI frag ROOT` on the same tree in the same run.
#   bench/search.sh [BUILD_DIR] [ROUNDS] [FRAGMENT]   (default: build, 5, needle)
# Medians of ROUNDS runs with a warm cache. Nothing here is pass/fail.
. "$(dirname "$0")/lib.sh" "$@"
frag=${3:-needle}
bench_begin search bench_search_client
root=$work/fx
bash bench/search_tree.sh "$build" "$root"

entries=$(find "$root" | wc -l)
find "$root" -iname "*$frag*" >/dev/null  # warm the caches
findn=$(find "$root" -iname "*$frag*" | wc -l)
findms=$(timeit find "$root" -iname "*$frag*")
if command -v fdfind >/dev/null; then
  fdn=$(fdfind -HI "$frag" "$root" | wc -l)
  fdms=$(timeit fdfind -HI "$frag" "$root")
else
  echo "search: fdfind missing (Debian package fd-find)" >&2
  fdn=0
  fdms=0
fi

req=$(printf '{"v":1,"cmd":"search.start","args":{"root":"%s","query":"%s","showHidden":true}}' "$root" "$frag")
run_client "$build/bench_search_client" --rounds "$rounds" "$req" search.done -- \
  "$build/vostrel-bridge" --root "$root"
ms=$(awk '$1 == "ms" {print $2}' "$work/client.out")
ours=$(sed -n 's/.*"count":\([0-9]*\).*/\1/p' "$work/client.out")

awk -v n="$entries" -v frag="$frag" -v f="$findms" -v fn="$findn" -v d="$fdms" -v dn="$fdn" \
  -v s="$ms" -v sn="$ours" 'BEGIN {
  printf "search: %d names, fragment \"%s\"\n", n, frag
  printf "  find -iname              %9.1f ms  (%d found)\n", f, fn
  printf "  fdfind -HI               %9.1f ms  (%d found)\n", d, dn
  printf "  search.start..done       %9.1f ms  (%d found)\n", s, sn
  printf "  search / find            %9.2f   (target <= 1)\n", s / f
  if (d > 0) printf "  search / fdfind          %9.2f   (target <= 1.5)\n", s / d
}'
