#!/usr/bin/env bash
# One window smoke test of the real program under Xvfb:
#   smoke.sh VOSTREL PNGCHECK CASE
# CASE is "snapshot" (load, __ready, picture), "webcrash" (the page's web
# process is killed: the test-mode run must end with exit code 3), or the
# name of a script in tests/gui/js/ run in the page before the picture.
set -uo pipefail
vostrel=$1
pngcheck=$2
case_=$3
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d /tmp/vl-gui-XXXXXX)
trap 'rm -rf "$out"' EXIT

args=(--snapshot "$out/shot.png" --web-dir "$here/page" --size 900x640 --wait-ms 100)

if [ "$case_" = webcrash ]; then
  # Finds the web process among the program's descendants (by pid only)
  # once the page is up, and kills it.
  cat >"$out/run.sh" <<'INNER'
"$@" &
pid=$!
descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
for _ in $(seq 1 600); do
  if grep -q 'window 1 number' "$VL_ERR" 2>/dev/null; then
    for c in $(descendants "$pid"); do
      if [ "$(cat /proc/$c/comm 2>/dev/null)" = WebKitWebProces ]; then
        sleep 2
        kill -9 "$c"
        break 2
      fi
    done
  fi
  sleep 0.1
done
wait "$pid"
INNER
  VL_ERR="$out/stderr" timeout -k 10 240 xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "$out/run.sh" "$vostrel" "${args[@]}" --run-js "$here/js/hang.js" \
    >"$out/stdout" 2>"$out/stderr"
  code=$?
  if [ "$code" -ne 3 ] || ! grep -q '^\[vostrel\] webTerminated 1' "$out/stderr"; then
    echo "smoke webcrash: exit code $code, want 3 after webTerminated" >&2
    grep -v -e 'dbus' -e 'AT-SPI' -e 'a11y' "$out/stderr" >&2
    exit 1
  fi
  echo "smoke webcrash: ok"
  exit 0
fi

if [ "$case_" != snapshot ]; then
  args+=(--run-js "$here/js/$case_.js")
fi

timeout -k 10 240 xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$vostrel" "${args[@]}" >"$out/stdout" 2>"$out/stderr"
code=$?
cat "$out/stdout"
if [ "$code" -ne 0 ]; then
  echo "smoke $case_: exit code $code" >&2
  grep -v -e 'dbus' -e 'AT-SPI' -e 'accessibility' "$out/stderr" >&2
  exit 1
fi
if [ "$case_" != snapshot ] && ! grep -q "^$case_ ok" "$out/stdout"; then
  echo "smoke $case_: the script did not report success" >&2
  exit 1
fi
"$pngcheck" "$out/shot.png" 900 640 || exit 1
echo "smoke $case_: ok"
