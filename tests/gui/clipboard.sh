#!/usr/bin/env bash
# The clipboard commands in the real program against another process on
# the same X server:
#   clipboard.sh VOSTREL
# The program runs in test mode with the real clipboard (--real-clipboard)
# and tests/gui/js/clipboard.js; this script reads with xclip what
# "clip.write" put on the clipboard (each file-list form), then puts a list
# of its own there, which "clip.read" must see as the end of our cut. The
# two sides take turns through files in the test root (see clipboard.js).
# Display: $VL_XVFB_DISPLAY when set, else a free one.
set -uo pipefail
vostrel=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d /tmp/vl-gui-clip-XXXXXX)
trap 'rm -rf "$out"' EXIT

root=$out/root
"$vostrel" --make-fixture "$root" >/dev/null || exit 1
mkdir "$root/clip"
printf a >"$root/clip/a 가.txt"
printf b >"$root/clip/b#%.txt"

cat >"$out/side.sh" <<'INNER'
set -uo pipefail
root=$1; shift
"$@" >"$OUT/stdout" 2>"$OUT/stderr" &
pid=$!
fails=0
xpid=
fail() { echo "clipboard: FAIL $*" >&2; fails=1; }
uri() { python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1], safe="/"), end="")' "$1"; }
waitfor() {
  for _ in $(seq 1 1200); do
    [ -e "$root/$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Exact bytes of one target, with a visible end so trailing line breaks count.
read_target() { timeout 20 xclip -o -selection clipboard -t "$1"; echo "|$?"; }
expect() {
  local got
  got=$(read_target "$1")
  [ "$got" = "$2|0" ] || fail "$1: got $(printf %q "$got"), want $(printf %q "$2|0")"
}
# Whether the program (which offers a uri-list, unlike xclip) answers for
# the clipboard, waiting a while for its claim to reach the X server.
ours() {
  for _ in $(seq 1 200); do
    timeout 20 xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -q uri-list && return 0
    sleep 0.1
  done
  fail "the program never took the clipboard"
  return 1
}
a=$(uri "$root/a 가.txt")
b=$(uri "$root/b#%.txt")
if waitfor step-1 && ours; then
  expect x-special/gnome-copied-files "cut
$a
$b"
  expect text/uri-list "$a"$'\r\n'"$b"$'\r\n'
  expect application/x-kde-cutselection 1
  # Another program takes the clipboard with a list of its own; the turn
  # passes back once xclip is what answers (it offers no uri-list).
  printf 'copy\n%s' "$(uri "$root/c")" |
    xclip -quiet -selection clipboard -t x-special/gnome-copied-files -i >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 1 200); do
    timeout 20 xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -q uri-list || break
    sleep 0.1
  done
  touch "$root/reply-1"
else
  fail "no turn 1"
fi
if waitfor step-2 && ours; then
  expect x-special/gnome-copied-files "copy
$a"
  expect application/x-kde-cutselection 0
  touch "$root/reply-2"
else
  fail "no turn 2"
fi
wait "$pid"
code=$?
[ -n "$xpid" ] && kill "$xpid" 2>/dev/null
[ "$code" -eq 0 ] || fail "the program ended with $code"
exit "$fails"
INNER

if [ -n "${VL_XVFB_DISPLAY:-}" ]; then xvfb=(-n "$VL_XVFB_DISPLAY"); else xvfb=(-a); fi
OUT=$out timeout -k 10 240 xvfb-run "${xvfb[@]}" -s "-screen 0 1280x1024x24" \
  bash "$out/side.sh" "$root/clip" "$vostrel" --root "$root" --real-clipboard \
  --snapshot "$out/shot.png" --web-dir "$here/page" --size 900x640 --wait-ms 100 \
  --run-js "$here/js/clipboard.js"
code=$?
cat "$out/stdout"
if [ "$code" -ne 0 ] || ! grep -q '^clipboard ok' "$out/stdout"; then
  echo "clipboard: exit code $code" >&2
  grep -v -e 'dbus' -e 'AT-SPI' -e 'accessibility' "$out/stderr" >&2
  exit 1
fi
echo "clipboard: ok"
