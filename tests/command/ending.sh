#!/usr/bin/env bash
# The built player ended from outside while it plays:
#   ending.sh DEVICE PLAYER TOOL MOVIEMAKER
# TERM, INT and HUP end it as closing its window does (exit code 0, its
# endpoint removed); on sdl (under Xvfb) also while its about box is open,
# the box's process going with it, as it goes when the player is killed; and
# the X server going away ends it at once with one line saying so (exit code
# 1), while it plays as while its box is open (its box's process with it).
# Exits 77
# (skipped) when sdl lacks Xvfb.
set -euo pipefail

readonly device=$1 player=$2 tool=$3 moviemaker=$4

source "$(dirname "$0")/player_run.sh"
player_run_begin Xvfb xwininfo xwd convert
"$moviemaker" --out "$work/orvanefi.dat" --size 64x48 --rate 25 --seconds 60 --video mjpeg \
  --audio none --format avi

if [ "$device" = sdl ]; then
  xvfb_start 640x480 || fail "Xvfb did not start"
  export WINLAYER_VIDEO=sdl
else
  export WINLAYER_VIDEO=headless
fi
export WINLAYER_AUDIO=null WINLAYER_CLOCK=real WINLAYER_TIMING=$work/timing

# Whether the process runs (one that has ended and nobody has reaped yet
# does not).
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state:0:1}" != Z ]
}
running() { alive "$player_pid"; }

# Starts the player and waits until it shows frames.
start_player() {
  rm -f "$work/timing"
  (cd "$work" && exec "$player") >"$work/player.log" 2>&1 &
  player_pid=$!
  for _ in $(seq 200); do
    [ -f "$work/timing" ] && [ "$(wc -l <"$work/timing")" -ge 5 ] && return
    running || fail "the player ended as it started"
    sleep 0.05
  done
  fail "no frames within 10 s"
}

# Waits up to 10 s for the player to end; its exit code goes to code.
finish() {
  code="still running"
  for _ in $(seq 200); do
    if ! running; then
      code=0
      wait "$player_pid" || code=$?
      player_pid=
      return
    fi
    sleep 0.05
  done
}

# Opens the about box; its processes (the box's own, a child of the
# player, and the one SDL shows it from, a child of that) go to box_pids.
open_about() {
  "$tool" about || fail "orvanefi-command about failed"
  box_pids=
  local child
  for _ in $(seq 200); do
    if xwininfo -root -tree | grep -q '"About":'; then
      for child in $(pgrep -P "$player_pid"); do
        box_pids="$box_pids $child $(pgrep -P "$child" | tr '\n' ' ')"
      done
      [ -n "$box_pids" ] && return
    fi
    sleep 0.05
  done
  fail "no about box with a process of its own within 10 s"
}

box_alive() {
  local pid
  for pid in $box_pids; do
    alive "$pid" && return 0
  done
  return 1
}

# The box's processes end within a second of the player.
box_gone() { # what
  for _ in $(seq 20); do
    box_alive || return 0
    sleep 0.05
  done
  fail "$1: the box's process outlived the player"
}

no_endpoint_left() { # what
  [ -z "$(ls -A "$XDG_RUNTIME_DIR/winlayer")" ] || fail "$1: the endpoint outlived the player"
}

# The X server is killed under the running player: it ends with 1, one
# line saying why, and its endpoint removed.
x_server_gone() { # what
  kill -9 "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  finish
  [ "$code" = 1 ] || fail "$1: exit code $code, not 1"
  [ "$(grep -c "^winlayer: the connection to the X server is lost" "$work/player.log")" = 1 ] ||
    fail "$1: not one line saying so"
  no_endpoint_left "$1"
}

for signal in TERM INT HUP; do
  start_player
  kill -s "$signal" "$player_pid"
  finish
  [ "$code" = 0 ] || fail "SIG$signal: exit code $code, not 0"
  no_endpoint_left "SIG$signal"
done

if [ "$device" = sdl ]; then
  start_player
  open_about
  kill -s TERM "$player_pid"
  finish
  [ "$code" = 0 ] || fail "SIGTERM in the box: exit code $code, not 0"
  box_gone "SIGTERM in the box"
  no_endpoint_left "SIGTERM in the box"

  # Killed, the player leaves no box behind either.
  start_player
  open_about
  kill -9 "$player_pid"
  wait "$player_pid" 2>/dev/null || true
  player_pid=
  box_gone "killed"
  # What a killed process leaves, the next one to look removes.
  rm -f "$XDG_RUNTIME_DIR"/winlayer/*

  # The X server goes while the intro plays, with no record of its frames
  # (which would have it wait for the server at each): it leaves at once
  # all the same, whether it finds out as it reads its events or as it takes
  # the server's answer to a frame shown.
  (cd "$work" && exec env -u WINLAYER_TIMING "$player") >"$work/player.log" 2>&1 &
  player_pid=$!
  shown=no
  for _ in $(seq 200); do
    [ "$(xwd -root -silent | convert xwd:- -format '%[max]' info:)" != 0 ] && shown=yes && break
    running || fail "the player ended as it started"
    sleep 0.05
  done
  [ "$shown" = yes ] || fail "no frame on the screen within 10 s"
  x_server_gone "X server gone while playing"
  xvfb_start 640x480 || fail "Xvfb did not start again"

  # The X server goes while the box is open.
  start_player
  open_about
  x_server_gone "X server gone"
  box_gone "X server gone"
fi
echo "TERM, INT and HUP end the player with 0 and its endpoint removed ($device)"
