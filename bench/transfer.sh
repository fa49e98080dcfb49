#!/usr/bin/env bash
# Copy and move through vostrel-bridge ("ops.transfer" until the job's
# "job.done") against `cp -a` and `mv` in the same run, on a tree of 20,000
# small files in 200 folders plus one 512 MiB file:
#   - copy: the tree into an empty folder of the same volume (a disk, not
#     tmpfs), with a cold cache (where the caches can be dropped) and a
#     warm one;
#   - move across volumes: the tree from a tmpfs under /dev/shm (bind-mounted
#     into the bridge's root, which must hold both ends) to the disk. A
#     tmpfs lives in memory and cannot be dropped, so its side is always
#     warm; the destination is written back before each run.
#   bench/transfer.sh [BUILD_DIR] [ROUNDS]      (default: build, 5)
# Sizes: VL_BENCH_XFER_FILES (20000), VL_BENCH_XFER_FOLDERS (200),
# VL_BENCH_XFER_BYTES (8192: the largest small file; sizes spread from 0 up
# to it), VL_BENCH_XFER_BIG_MB (512). Each round times the two sides one
# after the other, the order swapped every round; everything made is
# removed and written back (not timed) before the next run. Medians; nothing
# here is pass/fail.
. "$(dirname "$0")/lib.sh" "$@"
files=${VL_BENCH_XFER_FILES:-20000}
folders=${VL_BENCH_XFER_FOLDERS:-200}
maxb=${VL_BENCH_XFER_BYTES:-8192}
bigmb=${VL_BENCH_XFER_BIG_MB:-512}
# The source, one copy of it, and block rounding per file, on the disk; one
# more source on the tmpfs for the move.
size=$((bigmb * 1048576 + files * (maxb / 2 + 4096)))
write_bench_begin transfer $((size * 2)) 268435456
shm=""
move=yes
if [ "$(fs_free /dev/shm)" -lt $((size + 268435456)) ]; then
  echo "transfer: not enough room in /dev/shm for the move (need about $size bytes)" >&2
  move=no
fi
cleanup() {
  if [ -n "$shm" ]; then
    mountpoint -q "$root/shm" && umount "$root/shm"
    rm -rf "$shm"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$move" = yes ]; then
  shm=$(mktemp -d /dev/shm/vl-bench-transfer-XXXXXX)
  mkdir "$root/shm"
  if ! mount --bind "$shm" "$root/shm" 2>"$work/mount.err"; then
    echo "transfer: no move across volumes: cannot bind-mount $shm ($(cat "$work/mount.err"))" >&2
    move=no
  fi
fi

src=$root/src/tree
make_tree "$src" "$folders" "$files" "$maxb"
head -c $((bigmb * 1048576)) /dev/urandom >"$src/big.bin"
entries=$(find "$src" | wc -l)
sync
modes=warm
if can_drop_caches; then modes="cold warm"; fi

# The job must have made exactly the tree: names, kinds, modes, and the
# files' sizes and modification times (once, for the first run of each
# kind; the contents of the large file too).
listing() {
  (cd "$1" && find . -type f -printf '%p f %m %s %T@\n' -o -printf '%p %y %m\n' | sort)
}
checked=""
check() {
  local got=$1 kind=$2
  case " $checked " in *" $kind "*) return ;; esac
  checked="$checked $kind"
  if ! diff <(listing "$src") <(listing "$got") >"$work/diff.out" ||
    ! cmp -s "$src/big.bin" "$got/big.bin"; then
    echo "transfer: the $kind made a different tree:" >&2
    head -20 "$work/diff.out" >&2
    exit 1
  fi
}

run_ours() {  # copy|move SOURCE
  run_client "$build/bench_write_client" "$1" "$root/out" "$2" -- "$build/vostrel-bridge" --root "$root"
  client_times
}

# Each side: make what it needs, settle the caches, run, check, clear.
copy_ours() { run_ours copy "$src" >>"$work/copy-ours-$mode"; check "$root/out/tree" copy; }
copy_base() { timed_once cp -a "$src" "$root/out/" >>"$work/copy-cp-$mode"; check "$root/out/tree" cp; }
move_ours() { run_ours move "$root/shm/tree" >>"$work/move-ours"; check "$root/out/tree" move; }
move_base() { timed_once mv "$root/shm/tree" "$root/out/" >>"$work/move-mv"; check "$root/out/tree" mv; }

for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then order="ours base"; else order="base ours"; fi
  for mode in $modes; do
    for side in $order; do
      mkdir "$root/out"
      if [ "$mode" = warm ]; then tar -cf - -C "$src" . | cat >/dev/null; fi
      settle "$mode"
      "copy_$side"
      rm -rf "$root/out"
    done
  done
  if [ "$move" = yes ]; then
    for side in $order; do
      mkdir "$root/out"
      cp -a "$src" "$root/shm/"
      settle warm
      "move_$side"
      rm -rf "$root/out"
      [ ! -e "$root/shm/tree" ] || { echo "transfer: the move left its source" >&2; exit 1; }
    done
  fi
  sync
done

echo "transfer: $entries items ($files files of at most $maxb bytes in $folders folders," \
  "one of $bigmb MiB) on $fstype, $rounds rounds"
for mode in $modes; do
  echo "  copy, $mode cache"
  ratio_line "ops.transfer copy" "cp -a" "$work/copy-ours-$mode" "$work/copy-cp-$mode" 1.15
done
if [ "$modes" = warm ]; then echo "  (the caches cannot be dropped here: warm only)"; fi
if [ "$move" = yes ]; then
  echo "  move from tmpfs to the disk"
  ratio_line "ops.transfer move" "mv" "$work/move-ours" "$work/move-mv" 1.15
fi
# What naming alone costs on this disk, for the same number of files: the
# copy's temporary name and exclusive rename against the final name at once
# and against an unnamed file given its name by an exclusive link.
if [ -x "$build/bench_create_ways" ]; then
  echo "  giving $files new files their names (no copying)"
  "$build/bench_create_ways" "$root" "$files" "$folders" "$rounds" | sed 's/^/    /'
fi
echo "  load: $(uptime | sed 's/.*load average/load average/')"
