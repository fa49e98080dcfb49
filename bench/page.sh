#!/usr/bin/env bash
# Start-up of the page: process start → window.__ready, the real page
# (web/) against the window smoke-test page (tests/gui/page/), both in the
# GTK host under Xvfb, both served from disk, on the same fixture root.
#   bench/page.sh [BUILD_DIR] [ROUNDS]
# Prints one JSON line; nothing here is pass/fail.
. "$(dirname "$0")/lib.sh" "$@"
bench_begin page
"$build/vostrel" --make-fixture "$work/root" >/dev/null

# The start is taken inside the Xvfb session, just before the program is
# started, so the X server's own start-up is left out. Both pages are seen
# ready by the same polling of the host (every 50 ms), so the ratio is fair.
ready_ms() {
  local web=$1
  for i in $(seq "$rounds"); do
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
      start=$(date +%s%3N)
      out=$("$@") || exit 1
      at=$(sed -nE "s/.*\"at\":([0-9]+).*/\1/p" <<<"$out" | tail -n1)
      echo $((at - start))' _ \
      "$build/vostrel" --root "$work/root" --size 1280x800 --web-dir "$web" \
      --snapshot "$work/shot$i.png" --run-js bench/page_ready.js --wait-ms 0 2>>"$work/stderr" ||
      { cat "$work/stderr" >&2; exit 1; }
  done | median
}

real=$(ready_ms web)
minimal=$(ready_ms tests/gui/page)
awk -v r="$real" -v m="$minimal" \
  'BEGIN {printf "{\"realPageReadyMs\":%d,\"testPageReadyMs\":%d,\"ratio\":%.2f}\n", r, m, r / m}'
