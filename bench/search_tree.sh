#!/usr/bin/env bash
# Builds the tree the search and measuring benchmarks walk, in DIR (which
# must not exist): the large fixture (`vostrel --make-fixture DIR --large`,
# which also marks DIR as a test root) plus gen/, 200,000 files in 20,000
# folders (100 × 200 folders of 10 files). Every 2,000th file is named
# "Needle-…", so a search for "needle" finds about 100 names spread over the
# whole tree; some files have data sizes, some hard links and hidden names
# are mixed in.
#   bench/search_tree.sh BUILD_DIR DIR
set -euo pipefail
build=$1
dir=$2
if ! "$build/vostrel" --make-fixture "$dir" --large >/dev/null 2>"$dir.fixture.err"; then
  echo "search_tree: fixture maker failed ($(head -c 200 "$dir.fixture.err")); generated tree only" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'vostrel fixture\n' >"$dir/.vostrel-fixture"
fi
rm -f "$dir.fixture.err"
mkdir -p "$dir/gen"
cd "$dir/gen"
awk 'BEGIN { for (a = 0; a < 100; a++) for (b = 0; b < 200; b++) printf "d%02d/e%03d\n", a, b }' |
  xargs mkdir -p
awk 'BEGIN {
  n = 0
  for (a = 0; a < 100; a++) for (b = 0; b < 200; b++) for (c = 0; c < 10; c++) {
    if (n % 2000 == 0) printf "d%02d/e%03d/Needle-%06d.dat\n", a, b, n
    else if (n % 97 == 0) printf "d%02d/e%03d/.hidden-%06d\n", a, b, n
    else printf "d%02d/e%03d/f%06d.dat\n", a, b, n
    n++
  } }' | xargs touch
# Sizes (sparse): every 10th file 3,000 bytes.
find . -name 'f*0.dat' -print0 | xargs -0 truncate -s 3000
# 1,000 second names of files in d00.
mkdir links
find d00 -name 'f*.dat' | awk 'NR <= 1000 { printf "%s links/l%04d\n", $0, NR }' |
  while read -r src dst; do ln "$src" "$dst"; done
