#!/usr/bin/env bash
# The paged listing of a folder of 100,000 files, through vostrel-bridge as
# the page drives it, against two floors read in the same run: a plain
# readdir + one statx per entry (bench/readdir_statx.cpp, encodes nothing)
# and `ls -lU`. Then the bridge's memory while 64 listings of the folder are
# open and nobody takes their pages.
#   bench/listing.sh [BUILD_DIR] [ROUNDS]      (default: build, 5)
# Medians of ROUNDS runs, all with a warm cache. Nothing here is pass/fail.
. "$(dirname "$0")/lib.sh" "$@"
bench_begin list bench_readdir_statx bench_listing_client
jail=$work/fx
if ! "$build/vostrel" --make-fixture "$jail" --large >/dev/null 2>"$work/fixture.err" ||
  [ ! -d "$jail/many100k" ]; then
  # The fixture maker is not there (or failed): a marked root of our own.
  echo "listing: fixture maker failed ($(head -c 200 "$work/fixture.err")); generating many100k/" >&2
  rm -rf "$jail"
  mkdir -p "$jail/many100k"
  printf 'vostrel fixture\n' >"$jail/.vostrel-fixture"
  (cd "$jail/many100k" && seq -f 'file-%06g.txt' 1 100000 | xargs touch)
fi
folder=$jail/many100k

"$build/bench_readdir_statx" "$folder" >/dev/null 2>&1  # warm the caches
base=$(for _ in $(seq "$rounds"); do "$build/bench_readdir_statx" "$folder" 2>/dev/null | cut -d' ' -f2; done | median)
count=$("$build/bench_readdir_statx" "$folder" 2>/dev/null | cut -d' ' -f1)
lsms=$(timeit ls -lU "$folder")

run_client "$build/bench_listing_client" --rounds "$rounds" --hold 64 "$folder" -- \
  "$build/vostrel-bridge" --root "$jail"
val() { awk -v k="$1" '$1 == k {print $2}' "$work/client.out"; }

awk -v n="$count" -v got="$(val entries)" -v base="$base" -v ls="$lsms" \
  -v first="$(val first_ms)" -v full="$(val full_ms)" \
  -v rs="$(val rss_start_kb)" -v rh="$(val rss_held_kb)" -v hwm="$(val hwm_kb)" 'BEGIN {
  printf "listing: %d entries (bridge delivered %d)\n", n, got
  printf "  readdir+statx baseline   %9.1f ms\n", base
  printf "  ls -lU                   %9.1f ms\n", ls
  printf "  fs.list first reply      %9.1f ms\n", first
  printf "  fs.list + listMore, all  %9.1f ms\n", full
  printf "  all pages / baseline     %9.2f   (target <= 1.5)\n", full / base
  printf "  first reply / all pages  %9.3f   (target <= 0.05)\n", first / full
  printf "  all pages / ls -lU       %9.2f   (target < 1)\n", full / ls
  printf "  bridge RSS: %.0f MB at start, %.0f MB with 64 listings held, peak %.0f MB\n",
    rs / 1024, rh / 1024, hwm / 1024
}'
