# What the benchmark scripts share; each sources it first with its own
# arguments, of which the first two are always [BUILD_DIR] [ROUNDS]
# (default: build, 5):
#   . "$(dirname "$0")/lib.sh" "$@"
# It makes the script strict, moves to the repository's top and sets
# $build and $rounds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
rounds=${2:-5}

# bench_begin NAME TARGET...: makes the scratch folder $work
# (/tmp/vl-bench-NAME-…), removed when the script ends, and builds
# $bench_programs (default: vostrel and vostrel-bridge; a script that needs
# no window sets it first) and the TARGETs in $build. The build's output is
# shown only when it fails.
bench_begin() {
  local name=$1
  shift
  work=$(mktemp -d "/tmp/vl-bench-$name-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # shellcheck disable=SC2086
  cmake --build "$build" --target ${bench_programs:-vostrel vostrel-bridge} "$@" \
    >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# timeit CMD...: $rounds runs of the command, output discarded; median ms.
timeit() {
  for _ in $(seq "$rounds"); do
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", (e - s) / 1e6}'
  done | median
}

# run_client CMD...: runs a benchmark client into $work/client.out; when it
# fails, shows its errors and ends the script.
run_client() {
  "$@" >"$work/client.out" 2>"$work/client.err" || { cat "$work/client.err" >&2; exit 1; }
}

# ---- the write benchmarks (delete.sh, transfer.sh) -------------------------------------

# make_root DIR: a marked root a vostrel-bridge accepts (tools/FIXTURE.md).
make_root() {
  mkdir -p "$1"
  printf 'vostrel fixture\n' >"$1/.vostrel-fixture"
}

# write_bench_begin NAME NEED [SPARE]: bench_begin for a benchmark of write
# jobs (it builds the bridge and bench_write_client), with the marked root
# $root in $work and its file system type in $fstype. Ends the script when
# $root is on tmpfs (the figures would be the memory's, not a disk's) or
# when fewer than NEED + SPARE bytes are free there (NEED: what the script
# makes; SPARE, default 0: room left to the rest of the machine).
write_bench_begin() {
  local name=$1 need=$2 spare=${3:-0}
  bench_programs=vostrel-bridge
  bench_begin "$name" bench_write_client
  root=$work/fx
  make_root "$root"
  fstype=$(fs_type "$root")
  if [ "$fstype" = tmpfs ]; then
    echo "$name: $root is on tmpfs; set TMPDIR to a folder on a disk" >&2
    exit 1
  fi
  if [ "$(fs_free "$root")" -lt $((need + spare)) ]; then
    echo "$name: not enough free space under $root (need about $need bytes)" >&2
    exit 1
  fi
}

# make_tree DIR FOLDERS FILES MAXBYTES: DIR with FOLDERS folders d0…, and
# FILES files f0… dealt out over them in turn; file i holds (i * 7919) mod
# (MAXBYTES + 1) bytes of one random text, so sizes spread evenly from 0 to
# MAXBYTES (MAXBYTES 0: every file empty). Only shell built-ins in the loop.
make_tree() {
  local dir=$1 folders=$2 files=$3 max=$4 blob="" d i
  if [ "$max" -gt 0 ]; then
    blob=$(head -c "$max" /dev/urandom | base64 -w0)
    blob=${blob:0:max}
  fi
  mkdir -p "$dir"
  for ((d = 0; d < folders; d++)); do mkdir "$dir/d$d"; done
  if [ "$max" -gt 0 ]; then
    for ((i = 0; i < files; i++)); do
      printf '%s' "${blob:0:$(((i * 7919) % (max + 1)))}" >"$dir/d$((i % folders))/f$i"
    done
  else
    for ((i = 0; i < files; i++)); do : >"$dir/d$((i % folders))/f$i"; done
  fi
}

# Whether the page cache can be dropped here (root, and a kernel that lets
# this process write drop_caches).
can_drop_caches() { sync && { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; }
# Writes back what is dirty and, for "cold", drops the page, dentry and
# inode caches; "warm" only writes back.
settle() {
  sync
  if [ "$1" = cold ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# timed_once CMD...: one run of the command; "WALL_MS CPU_MS" on standard
# output (CPU: user and system time of the command and its children). On a
# loaded machine the CPU time is the steadier figure; the wall time also
# counts waiting for the disk. A failure shows the command's errors and ends
# the script.
timed_once() {
  local TIMEFORMAT='%3R %3U %3S' t
  if ! t=$({ time "$@" >/dev/null 2>"$work/cmd.err"; } 2>&1); then
    echo "$*: failed: $(head -c 400 "$work/cmd.err")" >&2
    exit 1
  fi
  awk -v t="$t" 'BEGIN {split(t, a, " "); printf "%.3f %.0f\n", a[1] * 1000, (a[2] + a[3]) * 1000}'
}

# ratio_line OURS BASE OURS_FILE BASE_FILE TARGET: for the two sides
# (labels OURS and BASE, "WALL_MS CPU_MS" lines in the files) the medians
# of the wall and of the CPU times, and their ratios.
ratio_line() {
  local ow oc bw bc
  ow=$(cut -d' ' -f1 <"$3" | median)
  oc=$(cut -d' ' -f2 <"$3" | median)
  bw=$(cut -d' ' -f1 <"$4" | median)
  bc=$(cut -d' ' -f2 <"$4" | median)
  awk -v ol="$1" -v bl="$2" -v ow="$ow" -v oc="$oc" -v bw="$bw" -v bc="$bc" -v t="$5" 'BEGIN {
    printf "    %-26s wall %9.1f ms   cpu %8.0f ms\n", bl, bw, bc
    printf "    %-26s wall %9.1f ms   cpu %8.0f ms\n", ol, ow, oc
    printf "    %-26s wall %9.2f      cpu %8.2f      (target <= %s)\n", "ratio", ow / bw,
      (bc > 0 ? oc / bc : 0), t
  }'
}

# The file system type of a folder, and bytes free there.
fs_type() { stat -f -c %T "$1"; }
fs_free() { df -B1 --output=avail "$1" | tail -n 1 | tr -d ' '; }

# key_of FILE KEY: the value of a "key value" line a client printed.
key_of() { awk -v k="$2" '$1 == k {print $2}' "$1"; }
# client_times: "wall cpu" in ms of the last client run (its "ms" and "cpu_ms").
client_times() { echo "$(key_of "$work/client.out" ms) $(key_of "$work/client.out" cpu_ms)"; }
