#!/usr/bin/env bash
# Permanent delete through vostrel-bridge ("ops.deletePrepare", then
# "ops.deleteCommit" until the job's "job.done", every re-check included) of
# a tree of 100,000 empty files in 1,000 folders, against `rm -rf` of an
# identical tree in the same run.
#   bench/delete.sh [BUILD_DIR] [ROUNDS]      (default: build, 5)
# Sizes: VL_BENCH_DEL_FOLDERS (1000), VL_BENCH_DEL_FILES (100000),
# VL_BENCH_DEL_BYTES (0: the largest file; sizes spread from 0 up to it).
# Each round makes a fresh tree for each side (not timed), writes it back
# (sync) and times the two one after the other, the order swapped every
# round; with a warm cache (the tree as its making left it in memory) and,
# where the caches can be dropped, a cold one. Medians; nothing here is
# pass/fail.
. "$(dirname "$0")/lib.sh" "$@"
folders=${VL_BENCH_DEL_FOLDERS:-1000}
files=${VL_BENCH_DEL_FILES:-100000}
bytes=${VL_BENCH_DEL_BYTES:-0}
# Two trees at a time, with block rounding per file.
write_bench_begin delete $((files * (bytes + 4096) * 2))
tree=$root/tree
modes=warm
if can_drop_caches; then modes="warm cold"; fi

ours() {
  run_client "$build/bench_write_client" delete "$tree" -- "$build/vostrel-bridge" --root "$root"
  [ ! -e "$tree" ] || { echo "delete: the tree is still there after the job" >&2; exit 1; }
  client_times >>"$work/ours-$mode"
  key_of "$work/client.out" prepare_ms >>"$work/prepare-$mode"
  awk '$1 == "commit_ms" {c = $2} $1 == "prepare_ms" {p = $2} END {print c - p}' \
    "$work/client.out" >>"$work/commit-$mode"
}
base() {
  timed_once rm -rf "$tree" >>"$work/rm-$mode"
}

for r in $(seq "$rounds"); do
  for mode in $modes; do
    # The side that runs first alternates, so a drift of the machine's load
    # lands on both.
    if [ $((r % 2)) = 1 ]; then order="ours base"; else order="base ours"; fi
    for side in $order; do
      make_tree "$tree" "$folders" "$files" "$bytes"
      settle "$mode"
      $side
    done
  done
done

echo "delete: $files files in $folders folders (at most $bytes bytes each) on $fstype, $rounds rounds"
for mode in $modes; do
  echo "  $mode cache (prepare $(median <"$work/prepare-$mode") ms," \
    "commit reply $(median <"$work/commit-$mode") ms after it)"
  ratio_line "prepare + commit + job" "rm -rf" "$work/ours-$mode" "$work/rm-$mode" 1.3
done
if [ "$modes" = warm ]; then echo "  (the caches cannot be dropped here: warm only)"; fi
echo "  load: $(uptime | sed 's/.*load average/load average/')"
