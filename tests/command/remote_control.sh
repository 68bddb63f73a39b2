#!/usr/bin/env bash
# The built player, playing on the real clock, driven from another process
# by the built orvanefi-command:
#   remote_control.sh DEVICE PLAYER TOOL MOVIEMAKER
# DEVICE is headless (the boxes answered through WINLAYER_MSGBOX, seen in
# the trace) or sdl (on Xvfb, the boxes answered with keys). pause stops the
# frames (the timing record stops growing), start goes on from the paused
# frame, open plays from the start again, stop shows the first frame and
# stops, start plays again, about shows its box, exit shows its Yes/No box: No goes on, Yes
# ends the player with exit code 0; a stopped player is told busy, and
# wait does not take it for gone; close ends it at once without a box,
# running and wait tell it is there and when it has gone. Exits 77
# (skipped) when sdl lacks Xvfb.
set -euo pipefail

readonly device=$1 player=$2 tool=$3 moviemaker=$4
readonly ticks_per_frame=400000 # 25 frames a second, in 100 ns
readonly about_text="This application uses multimedia streaming to render a video file to a \
DirectDraw surface created through DirectDrawEx."

source "$(dirname "$0")/player_run.sh"
player_run_begin Xvfb xdotool xwininfo

# The tool has none of the player's records.
command_ok() { # word
  env -u WINLAYER_TRACE -u WINLAYER_TIMING "$tool" "$1" 2>>"$work/tool.log" ||
    fail "orvanefi-command $1 failed (see $work/tool.log)"
}

# The tool on its own: usage, unknown words, no intro yet.
"$tool" --help | grep -q '^usage: orvanefi-command exit|open|start|pause|stop|about|close$' ||
  fail "--help does not print the usage"
# arguments; exit status; the first line on standard error
while IFS=';' read -r arguments code said; do
  read -ra argv <<<"$arguments"
  status=0
  "$tool" "${argv[@]}" 2>"$work/said" || status=$?
  [ "$status" = "$code" ] && [ "$(head -n 1 "$work/said")" = "$said" ] ||
    fail "orvanefi-command $arguments: status $status, \"$(head -n 1 "$work/said")\""
done <<'ROWS'
rewind;2;usage: orvanefi-command exit|open|start|pause|stop|about|close
pause now;2;usage: orvanefi-command exit|open|start|pause|stop|about|close
pause;1;no intro is running
close;1;no intro is running
running;1;
wait;0;
wait 0;0;
wait 2.5;0;
wait -1;2;orvanefi-command: wait takes seconds from 0 to 4294967, not "-1"
wait soon;2;orvanefi-command: wait takes seconds from 0 to 4294967, not "soon"
wait 5000000;2;orvanefi-command: wait takes seconds from 0 to 4294967, not "5000000"
wait 1 2;2;usage: orvanefi-command exit|open|start|pause|stop|about|close
ROWS

"$moviemaker" --out "$work/orvanefi.dat" --size 64x48 --rate 25 --seconds 60 --video mjpeg \
  --audio none --format avi

if [ "$device" = sdl ]; then
  xvfb_start 640x480 || fail "Xvfb did not start"
  export WINLAYER_VIDEO=sdl
else
  export WINLAYER_VIDEO=headless WINLAYER_MSGBOX=IDOK,IDNO,IDYES
fi
export WINLAYER_AUDIO=null WINLAYER_CLOCK=real WINLAYER_TIMING=$work/timing \
  WINLAYER_TRACE=$work/trace
(cd "$work" && exec "$player") >"$work/player.log" 2>&1 &
player_pid=$!

# The record's header and its frames shown, without the lines of frames
# passed over.
record() { grep -v '^# passed over' "$work/timing" || true; }
frames() { [ -f "$work/timing" ] && echo $(($(record | wc -l) - 1)) || echo 0; }
last_due() { record | tail -n 1 | cut -d ' ' -f 1; }
first_due() { record | sed -n 2p | cut -d ' ' -f 1; }
running() { kill -0 "$player_pid" 2>/dev/null; }

wait_frames() { # count
  for _ in $(seq 400); do
    [ "$(frames)" -ge "$1" ] && return
    running || fail "the player ended"
    sleep 0.05
  done
  fail "fewer than $1 frames within 20 s (now $(frames))"
}

# Waits until no frame comes for two seconds; fails if frames keep coming.
wait_still() { # what
  local before middle after
  for _ in $(seq 20); do
    before=$(frames)
    sleep 1
    middle=$(frames)
    sleep 1
    after=$(frames)
    [ "$before" = "$middle" ] && [ "$middle" = "$after" ] && return
  done
  fail "$1: frames keep coming"
}

# The due time of the frame on this line of the record (the header is 1).
due_at() { record | sed -n "$1p" | cut -d ' ' -f 1; }

# Waits for the X window of a box; its id goes to box.
wait_box() { # caption
  box=
  for _ in $(seq 100); do
    box=$(xwininfo -root -tree | awk -v name="\"$1\":" '$2 == name { print $1; exit }')
    [ -n "$box" ] && return
    sleep 0.1
  done
  fail "no box \"$1\" within 10 s"
}

# The box with this caption and text, answered with the key (sdl) or by
# WINLAYER_MSGBOX (headless): the answer the trace shows.
expect_box() { # caption text key answer
  if [ "$device" = sdl ]; then
    wait_box "$1"
    xdotool windowfocus "$box"
    xdotool key "$3"
  fi
  local line=
  for _ in $(seq 100); do
    line=$(grep -aF "MessageBoxA(" "$work/trace" | grep -aF "\"$2\", \"$1\"" | grep " = $4\$" || true)
    [ -n "$line" ] && break
    sleep 0.1
  done
  [ -n "$line" ] || fail "no box \"$1\" answered $4 in the trace"
}

# With no window manager nobody gives the intro's window the focus back
# once a box has gone, and the box's focus may leave it late: as a window
# manager would, the script gives it back.
give_focus_back() { # caption of the box
  [ "$device" = sdl ] || return 0
  for _ in $(seq 100); do
    [ -z "$(xwininfo -root -tree | awk -v name="\"$1\":" '$2 == name { print $1; exit }')" ] && break
    sleep 0.1
  done
  local intro
  intro=$(xwininfo -root -tree | awk '/"Orvane Fast Intro by Pimbal\/Dorrik":/ { print $1; exit }')
  [ -n "$intro" ] || fail "no window of the intro after the box \"$1\""
  xdotool windowfocus "$intro"
}

wait_frames 30

# A stopped intro cannot answer: the tool tells it from none running, and
# wait does not take it for gone.
kill -STOP "$player_pid"
until [ "$(ps -o stat= -p "$player_pid" | cut -c 1)" = T ]; do sleep 0.01; done
status=0
"$tool" pause 2>"$work/busy" || status=$?
wait_status=0
"$tool" wait 0.5 2>/dev/null || wait_status=$?
kill -CONT "$player_pid"
[ "$status" = 1 ] && [ "$(cat "$work/busy")" = "the intro is busy: try again" ] ||
  fail "with the intro stopped: status $status, \"$(cat "$work/busy")\""
[ "$wait_status" = 1 ] || fail "wait 0.5 with the intro stopped: status $wait_status, not 1"

command_ok pause
wait_still pause
paused=$(last_due)
count=$(frames)

# It stood still for two seconds and more: a stream that had run on
# meanwhile would go on at least that far ahead.
command_ok start
wait_frames $((count + 5))
resumed=$(due_at $((count + 2)))
[ "$resumed" -ge "$paused" ] && [ "$resumed" -lt $((paused + 50 * ticks_per_frame)) ] ||
  fail "start: playback went on at $resumed, paused at $paused"

# Waits for the first frame again, after the given line, and then for more.
wait_first_frame_again() { # what line
  local line=
  for _ in $(seq 200); do
    line=$(record | awk -v after="$2" -v first="$(first_due)" \
      'NR > after && $1 == first { print NR; exit }')
    [ -n "$line" ] && break
    sleep 0.05
  done
  [ -n "$line" ] || fail "$1: the first frame did not come again"
  wait_frames $((line + 10))
  [ "$(last_due)" -gt "$(first_due)" ] || fail "$1: playback does not go on from the first frame"
}

# The frames of the stream opened again follow what the old one showed
# before the command was taken.
line=$(($(frames) + 1))
command_ok open
wait_first_frame_again open $line

command_ok stop
for _ in $(seq 100); do
  [ "$(last_due)" = "$(first_due)" ] && break
  sleep 0.1
done
wait_still stop
[ "$(last_due)" = "$(first_due)" ] || fail "stop: the last frame shown is at $(last_due), not the first"

line=$(($(frames) + 1))
command_ok start
wait_first_frame_again "start after stop" $line

command_ok about
expect_box About "$about_text" Return 0x1
give_focus_back About
count=$(frames)
wait_frames $((count + 5))

command_ok exit
expect_box Quit "Quit the Program?" Escape 0x7
give_focus_back Quit
count=$(frames)
wait_frames $((count + 5))

command_ok exit
expect_box Quit "Quit the Program?" Return 0x6
status=0
for _ in $(seq 100); do
  running || break
  sleep 0.1
done
running && fail "exit answered Yes: the player still runs after 10 s"
wait "$player_pid" || status=$?
player_pid=
[ "$status" = 0 ] || fail "exit answered Yes: exit code $status"

# Its endpoint has gone with it.
[ -z "$(ls -A "$XDG_RUNTIME_DIR/winlayer")" ] || fail "the endpoint outlived the player"
status=0
"$tool" about 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "after the end: status $status, not 1"

# close ends the intro at once without a question, on sdl with the about
# box up; running and wait see it there and gone.
rm -f "$work/timing" "$work/trace"
(cd "$work" && exec "$player") >"$work/player.log" 2>&1 &
player_pid=$!
wait_frames 10
"$tool" running || fail "running with the intro up: status $?"
status=0
"$tool" wait 0.2 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "wait 0.2 with the intro up: status $status, not 1"
if [ "$device" = sdl ]; then
  command_ok about
  wait_box About
fi
command_ok close
status=0
"$tool" wait 10 || status=$?
[ "$status" = 0 ] || fail "wait 10 after close: status $status, not 0"
status=0
wait "$player_pid" || status=$?
player_pid=
[ "$status" = 0 ] || fail "close: exit code $status"
! grep -aF "MessageBoxA(" "$work/trace" | grep -vF '"About"' || fail "close asked (above)"
! "$tool" running || fail "running after close: status 0"
echo "pause, start, stop, open, about, exit, close, running and wait reached the player ($device)"
