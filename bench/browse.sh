#!/usr/bin/env bash
# Opening many100k/ of the large fixture in the details view of the real
# page, in the GTK host under Xvfb, and scrolling it from top to bottom.
#   bench/browse.sh [BUILD_DIR] [ROUNDS]
# Prints one JSON line per round; nothing here is pass/fail.
. "$(dirname "$0")/lib.sh" "$@"
bench_begin browse
"$build/vostrel" --make-fixture "$work/root" --large >/dev/null

# VL_XVFB_DISPLAY picks the display number instead of a free one;
# VL_BENCH_SHOTS names a folder that keeps the pictures of each round.
display=(-a)
[[ -n ${VL_XVFB_DISPLAY:-} ]] && display=(-n "$VL_XVFB_DISPLAY")

for i in $(seq "$rounds"); do
  xvfb-run "${display[@]}" -s "-screen 0 1280x800x24" \
    "$build/vostrel" --root "$work/root" --size 1280x800 --web-dir web \
    --snapshot "$work/shot$i.png" --run-js bench/browse_many.js --wait-ms 0 2>>"$work/stderr" |
    tail -n1 || { cat "$work/stderr" >&2; exit 1; }
done
if [[ -n ${VL_BENCH_SHOTS:-} ]]; then
  mkdir -p "$VL_BENCH_SHOTS"
  cp "$work"/*.png "$VL_BENCH_SHOTS"/
fi
