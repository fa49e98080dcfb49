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
# vostrel, vostrel-bridge and the TARGETs in $build. The build's output is
# shown only when it fails.
bench_begin() {
  local name=$1
  shift
  work=$(mktemp -d "/tmp/vl-bench-$name-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cmake --build "$build" --target vostrel vostrel-bridge "$@" \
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
