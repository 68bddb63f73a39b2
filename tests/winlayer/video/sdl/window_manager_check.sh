#!/usr/bin/env bash
# The SDL device under a window manager (openbox on Xvfb): a display mode
# makes the window cover the desktop, and the picture fills it with its
# black bars. Skipped (77) without Xvfb, openbox and the tools.
set -uo pipefail
program=$1
for tool in Xvfb openbox xprop xwd xwininfo convert; do
  command -v "$tool" > /dev/null || { echo "no $tool: skipped"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2> /dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2> /dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
unset WINLAYER_VIDEO

# The waits below give up after 20 s: a busy machine may take a while.
wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }
openbox --sm-disable > "$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 200); do wm_runs && break; sleep 0.1; done
wm_runs || { echo "openbox did not start"; cat "$work/openbox.log"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
screenshot() { xwd -root -silent | convert xwd:- "$work/shot.png"; }
pixel() { convert "$work/shot.png" -format "%[hex:u.p{$1,$2}]" info: | cut -c1-6; }

# A 640 x 400 mode covered by a white window: the window manager makes the
# window cover the desktop, and the picture fills it, scaled by 1.6 with
# 64 rows of black above and below.
"$program" --mode > "$work/program.log" 2>&1 &
program_pid=$!
covers=
for _ in $(seq 200); do
  geometry=$(xwininfo -name "Window Program" 2> /dev/null |
    awk '/Width:|Height:/ { printf "%s ", $2 }')
  [ "$geometry" = "1024 768 " ] && covers=yes && break
  sleep 0.1
done
[ -n "$covers" ] || fail "the window manager did not make the window cover the desktop"
drawn=
for _ in $(seq 200); do
  screenshot
  [ "$(pixel 900 384)" = FFFFFF ] && drawn=yes && break
  sleep 0.1
done
[ -n "$drawn" ] || fail "the picture does not fill the desktop"
for probe in "0 64 FFFFFF" "1023 703 FFFFFF" "512 63 000000" "512 704 000000" \
  "900 20 000000" "900 740 000000"; do
  read -r x y colour <<< "$probe"
  got=$(pixel "$x" "$y")
  [ "$got" = "$colour" ] || fail "pixel ($x, $y) is $got, not $colour"
done

[ "$failures" = 0 ] && echo "all window manager checks passed"
[ "$failures" = 0 ]
