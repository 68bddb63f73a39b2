#!/usr/bin/env bash
# The SDL device on a real X server (Xvfb, without a window manager until
# the last case): the program's window shows where it was put, grown while
# the program is busy it is black where nothing is drawn yet, a display mode
# is scaled onto the desktop with black bars, X errors about the device's
# window or another's do not end it, a server that refuses to draw is said
# once and the framebuffer takes over, a message box answers (shown by
# processes that hold none of the program's descriptors and have its
# environment), goes when WM_QUIT ends it, and fails with one line when its
# process cannot start, Alt+F4 ends the program with exit code 0 (its
# XCOMPOSEFILE as it was once the device has started), a message posted
# from another thread ends the wait for input, and under a window manager
# the mode still covers the desktop. Skipped (77) without Xvfb and its
# tools. SHOTS=folder keeps the screenshots.
set -uo pipefail
program=$1
for tool in Xvfb xdotool xwd xwininfo xlogo convert; do
  command -v "$tool" > /dev/null || { echo "no $tool: skipped"; exit 77; }
done

source "$(dirname "$0")/../../../support/xvfb.sh"

work=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2> /dev/null
  x_stop
  rm -rf "$work"
}
trap cleanup EXIT

xvfb_start 1024x768 || exit 1
private_runtime "$work/runtime"
unset WINLAYER_VIDEO

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

screenshot() { xwd -root -silent | convert xwd:- "$work/shot.png"; }
# The colour of a pixel of the last screenshot, as RRGGBB.
pixel() { convert "$work/shot.png" -format "%[hex:u.p{$1,$2}]" info: | cut -c1-6; }
keep() { [ -n "${SHOTS:-}" ] && mkdir -p "$SHOTS" && cp "$work/shot.png" "$SHOTS/$1.png"; }

# The waits below give up after 20 s: a busy machine may take a while.

# Whether every pixel given (x y RRGGBB ...) has its colour in the last
# screenshot.
pixels_are() {
  while [ $# -gt 0 ]; do
    [ "$(pixel "$1" "$2")" = "$3" ] || return 1
    shift 3
  done
}

# Waits for every pixel given (x y RRGGBB ...) to take its colour in one
# screenshot: a window being redrawn at a new size shows its old picture a
# while, and a single pixel may already match it.
wait_for_pixel() {
  for _ in $(seq 200); do
    screenshot
    pixels_are "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Each run's output is kept apart (and shown when a case fails);
# program.log is the last run's.
runs=0
start() {
  runs=$((runs + 1))
  echo "$program $*" > "$work/run-$runs.args"
  "$program" "$@" > "$work/run-$runs.log" 2>&1 &
  program_pid=$!
  ln -sf "run-$runs.log" "$work/program.log"
}

# What the program printed in every run, and the X server's log.
show_logs() {
  local run
  for run in $(seq "$runs"); do
    echo "--- run $run: $(cat "$work/run-$run.args")"
    cat "$work/run-$run.log"
  done
  echo "--- the X server's log"
  cat "$xvfb_log"
}

# Waits up to 20 s (or the seconds given) for the program to end; its exit
# code goes to code.
finish() {
  code="still running"
  for _ in $(seq "$((${1:-20} * 10))"); do
    if ! kill -0 "$program_pid" 2> /dev/null; then
      wait "$program_pid"
      code=$?
      program_pid=
      return
    fi
    sleep 0.1
  done
}

expect_pixels() {
  local name=$1
  shift
  while [ $# -gt 0 ]; do
    local got
    got=$(pixel "$1" "$2")
    [ "$got" = "$3" ] || fail "$name: pixel ($1, $2) is $got, not $3"
    shift 3
  done
}

# The window, 1:1 where the program put it.
start
wait_for_pixel 260 180 FFFFFF || fail "window: no white window at (260, 180)"
keep window
expect_pixels window 100 80 FFFFFF 419 279 FFFFFF 99 80 000000 420 279 000000 260 281 000000
xdotool key alt+F4
finish
[ "$code" = 0 ] || fail "window: Alt+F4 ended the program with $code"

# The device has Xlib make its input method without compose sequences while
# SDL starts; the program's XCOMPOSEFILE is then the user's again, set or
# not, and keys still come through the input method.
for compose in "$work/Compose" ""; do
  if [ -n "$compose" ]; then export XCOMPOSEFILE=$compose; else unset XCOMPOSEFILE; fi
  start --environment
  wait_for_pixel 260 180 FFFFFF || fail "compose file ${compose:-unset}: no window"
  xdotool key alt+F4
  finish
  [ "$code" = 0 ] || fail "compose file ${compose:-unset}: Alt+F4 ended the program with $code"
  grep -qx "XCOMPOSEFILE=${compose:-(unset)}" "$work/program.log" ||
    fail "compose file ${compose:-unset}: the program saw $(cat "$work/program.log")"
done
unset XCOMPOSEFILE

# Grown from outside while the program takes no messages, the window shows
# black where the device has not drawn yet, not what was on the screen
# there (a red window below it).
xlogo -bg red -fg red -geometry 1024x768+0+0 &
backdrop_pid=$!
wait_for_pixel 500 250 FF0000 || fail "held: no red window below"
start --hold
wait_for_pixel 260 180 FFFFFF || fail "held: no white window at (260, 180)"
xdotool search --name "Window Program" windowsize --sync 600 400
screenshot
keep held
expect_pixels held 260 180 FFFFFF 500 250 000000 690 470 000000 701 481 FF0000
# It takes no messages: TERM would ask it to close, and wait for it to.
kill -KILL "$program_pid"
kill "$backdrop_pid"
wait "$backdrop_pid" 2> /dev/null
finish

# A 640 x 400 mode scaled by 1.6 onto the 1024 x 768 desktop: 64 rows of
# black above and below.
start --mode
mode_pixels=(512 384 FFFFFF 0 64 FFFFFF 1023 703 FFFFFF 512 63 000000 512 704 000000)
wait_for_pixel "${mode_pixels[@]}" || fail "mode: the picture is not on the desktop"
keep mode
expect_pixels mode "${mode_pixels[@]}"
xdotool key alt+F4
finish
[ "$code" = 0 ] || fail "mode: Alt+F4 ended the program with $code"

# An X error about the device's window after the loop has ended (a late
# wake-up sent to it as it goes) does not end the program.
start --late-x-error
wait_for_pixel 260 180 FFFFFF || fail "late X error: no white window at (260, 180)"
xdotool key alt+F4
finish
[ "$code" = 0 ] || fail "late X error: the program ended with $code"

# The pictures the server scales with freed by another client: the server
# refuses the presents that follow, which the device notices (at the latest
# a present after the one refused, whose reply it need not wait for) and
# says, the framebuffer showing the window from then on, instead of the
# refusal ending the program.
start --pictures-go
wait_for_pixel 260 180 FFFFFF || fail "pictures go: no white window at (260, 180)"
expect_pixels "pictures go" 100 80 FFFFFF 419 279 FFFFFF 99 80 000000 420 279 000000
xdotool key alt+F4
finish
[ "$code" = 0 ] || fail "pictures go: the program ended with $code"
[ "$(grep -c "does not scale the picture (it refused to draw)" "$work/program.log")" = 1 ] ||
  fail "pictures go: the refusal was not said once"

# Nor does an X error about another client's window that has gone when
# the device's connection asks about it end the program.
start --gone-window
wait_for_pixel 260 180 FFFFFF || fail "gone window: no white window at (260, 180)"
xdotool key alt+F4
finish
[ "$code" = 0 ] || fail "gone window: the program ended with $code"

# A program whose box did not come is ended, so that its window is not
# taken for a later case's.
end_stuck_program() {
  kill -KILL "$program_pid"
  finish
}

# Waits for the box's window; its id goes to box.
wait_for_box() {
  box=
  for _ in $(seq 200); do
    box=$(xwininfo -root -tree | awk '$2 == "\"Quit\":" { print $1; exit }')
    [ -n "$box" ] && return 0
    sleep 0.1
  done
  return 1
}

# The box's processes: the program's children (the box's own, started
# afresh from the program's executable) and theirs.
box_processes() {
  local child
  for child in $(pgrep -P "$program_pid"); do
    echo "$child"
    pgrep -P "$child" || true
  done
}

# What the descriptors of a process point to (above the standard streams
# with --above-standard).
descriptors() { # pid [--above-standard]
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "${2:-}" = --above-standard ] && [ "${fd##*/}" -le 2 ] && continue
    readlink "$fd" || true
  done | sort -u
}

# Whether the process runs (one that has ended and nobody has reaped yet
# does not).
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2> /dev/null) && [ "${state:0:1}" != Z ]
}

environment() { tr '\0' '\n' < "/proc/$1/environ" | sort; }

# The box's processes hold nothing the program holds but the standard
# streams they share with it, and have its environment.
check_box_processes() {
  local processes process shared
  processes=$(box_processes)
  [ -n "$processes" ] || fail "box: no process of its own"
  descriptors "$program_pid" --above-standard > "$work/program.fds"
  environment "$program_pid" > "$work/program.env"
  for process in $processes; do
    shared=$(descriptors "$process" --above-standard | comm -12 - "$work/program.fds" | tr '\n' ' ')
    [ -z "$shared" ] || fail "box: its process $process holds the program's $shared"
    environment "$process" | cmp -s - "$work/program.env" ||
      fail "box: its process $process has another environment than the program"
  done
}

# The box, answered with its default button (Yes, 6).
start --box
if ! wait_for_box; then
  fail "box: no window called Quit"
  end_stuck_program
else
  check_box_processes
  sleep 0.3
  screenshot
  keep box
  # Without a window manager nobody gives the new box the focus.
  xdotool windowfocus "$box"
  xdotool key Return
  finish
  [ "$code" = 6 ] || fail "box: Return answered $code, not 6 (IDYES)"
fi

# The window closed while the box is open: the quit message ends the box
# (No, 7, as for a box dismissed), which leaves the screen with the program.
start --close-in-box
if ! wait_for_box; then
  fail "close in box: no window called Quit"
  end_stuck_program
else
  helpers=$(box_processes | tr '\n' ' ')
  kill -USR1 "$program_pid"
  finish
  [ "$code" = 7 ] || fail "close in box: the box answered $code, not 7 (IDNO)"
  sleep 0.3
  xwininfo -root -tree | grep -q '"Quit":' && fail "close in box: the box is still on the screen"
  for helper in $helpers; do
    alive "$helper" && fail "close in box: the box's process $helper outlived the program"
  done
fi

# A box whose process cannot start (the program's file made unexecutable
# while it runs): MessageBoxA fails at once (0, its error set) with one line
# saying why, and the program goes on.
cp "$program" "$work/unstartable"
built=$program
program=$work/unstartable
start --hold --box
if ! wait_for_pixel 260 180 FFFFFF; then
  fail "unstartable box: no window"
else
  chmod a-x "$work/unstartable"
  kill -USR1 "$program_pid"
  finish
  [ "$code" = 0 ] || fail "unstartable box: the program ended with $code"
  grep -qx "MessageBoxA failed: error 8" "$work/program.log" ||
    fail "unstartable box: MessageBoxA did not fail with ERROR_NOT_ENOUGH_MEMORY"
  [ "$(grep -c '^winlayer: cannot show the message box "Quit": cannot start its process: ' \
    "$work/program.log")" = 1 ] || fail "unstartable box: not one line saying why it is not shown"
fi
program=$built

# A message posted from another thread ends the device's wait for input.
start --wake
finish 50
[ "$code" = 0 ] || fail "wake: the post did not end the wait ($code)"

# Last, under a window manager (openbox): a 640 x 400 mode makes the window
# cover the desktop, and the picture fills it as without one.
if ! command -v openbox > /dev/null || ! command -v xprop > /dev/null; then
  echo "no openbox or xprop: the window manager case is skipped"
else
  openbox_start || fail "window manager: openbox did not start"
  start --mode
  covers=
  for _ in $(seq 200); do
    geometry=$(xwininfo -name "Window Program" 2> /dev/null |
      awk '/Width:|Height:/ { printf "%s ", $2 }')
    [ "$geometry" = "1024 768 " ] && covers=yes && break
    sleep 0.1
  done
  [ -n "$covers" ] || fail "window manager: the window does not cover the desktop"
  wm_pixels=(900 384 FFFFFF 0 64 FFFFFF 1023 703 FFFFFF 512 63 000000 512 704 000000
    900 20 000000 900 740 000000)
  wait_for_pixel "${wm_pixels[@]}" || fail "window manager: the picture does not fill the desktop"
  keep window-manager
  expect_pixels window-manager "${wm_pixels[@]}"
  kill "$program_pid"
  finish
fi

[ "$failures" = 0 ] || { show_logs; exit 1; }
echo "window, held, mode, late X error, pictures go, gone window, box, box closed by the quit" \
  "message, unstartable box, wake and window manager: as expected"
