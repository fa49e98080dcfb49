#!/usr/bin/env bash
# The CPU time of a clean build, per command and in total, without ccache:
# a scratch build folder is configured like scripts/build.sh does (plain or
# asan), and every compile and link runs under a launcher that records its
# user+system seconds. On a shared machine the sum moves far less than the
# wall time, so it is the figure to compare between two commits.
#   bench/build_cpu.sh [plain|asan] [TOP]   (TOP: slowest commands listed, 15)
# Prints the TOP slowest commands, the sums by kind and the total.
set -euo pipefail

# Launcher mode: bench/build_cpu.sh --one LOG CMD...
if [ "${1:-}" = --one ]; then
  log=$2
  shift 2
  out=?
  prev=
  for a in "$@"; do
    [ "$prev" = -o ] && out=$a
    prev=$a
  done
  start=$(mktemp)
  status=0
  /usr/bin/time -f '%U %S' -o "$start" "$@" || status=$?
  read -r user sys <"$start" || true
  rm -f "$start"
  echo "${user:-0} ${sys:-0} $out" >>"$log"
  exit $status
fi

cd "$(dirname "$0")/.."
mode=${1:-plain}
top=${2:-15}
self=$(pwd)/bench/build_cpu.sh
dir=$(mktemp -d "/tmp/vl-buildcpu-XXXXXX")
trap 'rm -rf "$dir"' EXIT
log=$dir/cpu.log
: >"$log"

extra=()
targets=()
case $mode in
  plain) ;;
  asan)
    extra=(-DVL_SANITIZE=ON -DVL_GUI=OFF -DCMAKE_BUILD_TYPE=Debug)
    targets=(--target vl_tests vl_native_tests vostrel-bridge vostrel)
    ;;
  *) echo "usage: bench/build_cpu.sh [plain|asan] [TOP]" >&2; exit 2 ;;
esac

launch="bash;$self;--one;$log"
export CCACHE_DISABLE=1
cmake -S . -B "$dir/b" -G Ninja "${extra[@]}" \
  "-DCMAKE_CXX_COMPILER_LAUNCHER=$launch" "-DCMAKE_C_COMPILER_LAUNCHER=$launch" \
  "-DCMAKE_CXX_LINKER_LAUNCHER=$launch" "-DCMAKE_C_LINKER_LAUNCHER=$launch" >/dev/null
wall_start=$(date +%s.%N)
cmake --build "$dir/b" -j "$(nproc)" "${targets[@]}" >"$dir/build.log" 2>&1 ||
  { tail -40 "$dir/build.log" >&2; exit 1; }
wall_end=$(date +%s.%N)

echo "slowest commands (CPU s):"
awk '{printf "%8.1f  %s\n", $1 + $2, $3}' "$log" | sed "s|$dir/b/||" | sort -rn | head -n "$top"
awk -v wall="$(echo "$wall_end - $wall_start" | bc)" '
  { cpu = $1 + $2; total += cpu
    if ($3 ~ /\.gch$/) kind = "precompiled headers"
    else if ($3 ~ /\.o$/ && $3 ~ /\/vl_tests\.dir\//) kind = "test units"
    else if ($3 ~ /\.o$/) kind = "other units"
    else kind = "links"
    sum[kind] += cpu; n[kind]++ }
  END {
    for (k in sum) printf "%-20s %4d commands %8.1f s\n", k, n[k], sum[k]
    printf "%-20s %4d commands %8.1f s CPU, %.1f s wall\n", "total", NR, total, wall }' "$log"
