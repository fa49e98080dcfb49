#!/usr/bin/env bash
# Name search through vostrel-bridge ("search.start" until "search.done",
# hidden items included) on the large fixture plus 200,000 generated files
# in 20,000 folders (bench/search_tree.sh), against `find ROOT -iname
# '*frag*'` and `fdfind -HI frag ROOT` on the same tree in the same run.
#   bench/search.sh [BUILD_DIR] [ROUNDS] [FRAGMENT]   (default: build, 5, needle)
# Medians of ROUNDS runs with a warm cache. Nothing here is pass/fail.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
frag=${3:-needle}
work=$(mktemp -d /tmp/vl-bench-search-XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target vostrel vostrel-bridge bench_search_client \
  >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
root=$work/fx
bash bench/search_tree.sh "$build" "$root"

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
timeit() {  # ROUNDS runs of the command, output discarded; median ms
  for _ in $(seq "$rounds"); do
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", (e - s) / 1e6}'
  done | median
}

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
"$build/bench_search_client" --rounds "$rounds" "$req" search.done -- \
  "$build/vostrel-bridge" --root "$root" >"$work/client.out" 2>"$work/client.err" ||
  { cat "$work/client.err" >&2; exit 1; }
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
