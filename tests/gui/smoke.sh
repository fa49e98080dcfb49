#!/usr/bin/env bash
# One window smoke test of the real program under Xvfb:
#   smoke.sh VOSTREL PNGCHECK CASE
# CASE is "snapshot" (load, __ready, picture) or the name of a script in
# tests/gui/js/ run in the page before the picture.
set -uo pipefail
vostrel=$1
pngcheck=$2
case_=$3
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d /tmp/vl-gui-XXXXXX)
trap 'rm -rf "$out"' EXIT

args=(--snapshot "$out/shot.png" --web-dir "$here/page" --size 900x640 --wait-ms 100)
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
