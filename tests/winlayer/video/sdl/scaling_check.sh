#!/usr/bin/env bash
# A 640 x 480 display mode on desktops of several sizes, each on an Xvfb of
# its own: the picture on the real screen, presented in pieces, is the
# pattern as Scaler scales it, black around it, pixel for pixel, and again
# once another window has covered part of it and gone - whether the X
# server scales it or, where it cannot (no MIT-SHM, no RENDER, a shared
# memory it may not attach: the server runs as another user), the device
# does in the window's framebuffer, which it then says once. The shared
# memory the program holds is marked for removal while it runs (nothing
# is left if it dies), and gone once it has ended.
# Skipped (77) without Xvfb and its tools, or without setpriv and a user
# nobody for the server of another user.
set -uo pipefail
program=$1
for tool in Xvfb xdotool xwd xwininfo xlogo convert compare setpriv; do
  command -v "$tool" > /dev/null || { echo "no $tool: skipped"; exit 77; }
done
id nobody > /dev/null 2>&1 || { echo "no user nobody: skipped"; exit 77; }

source "$(dirname "$0")/../../../support/xvfb.sh"

work=$(mktemp -d)
chmod 755 "$work"
program_pid=
stop() {
  [ -n "$program_pid" ] && kill "$program_pid" 2> /dev/null && wait "$program_pid"
  program_pid=
  x_stop
}
trap 'stop; rm -rf "$work"' EXIT
private_runtime "$work/runtime"
unset WINLAYER_VIDEO

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# An Xvfb on a free display, run as the given user (or by this one: "-").
start_xvfb() {  # USER SIZE OPTIONS...
  local user=$1 size=$2
  shift 2
  XVFB_AS=()
  [ "$user" != - ] && XVFB_AS=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
  xvfb_start "$size" "$@"
}

# Pixels of the screen that differ from the expected picture by more than a
# level or two.
differing() {
  xwd -root -silent | convert xwd:- "$work/shot.png"
  compare -metric AE -fuzz 1% "$work/expected.ppm" "$work/shot.png" null: 2>&1
}

# Shared memory segments the process made: "SHMID MARKED-FOR-REMOVAL".
segments_of() {  # PID
  awk -v pid="$1" 'NR > 1 && $5 == pid {
    print $2, (int(substr($3, length($3) - 3, 1)) % 2 == 1) ? "yes" : "no" }' /proc/sysvipc/shm
}

# Another program's window over part of the picture, then gone.
cover_and_uncover() {
  xlogo -geometry 300x200+150+120 &
  local logo=$!
  for _ in $(seq 200); do
    xwininfo -root -tree | grep -q '"xlogo"' && break
    sleep 0.1
  done
  kill "$logo"
  wait "$logo" 2> /dev/null
}

# A case: the desktop, who runs the server, whether the device should say
# that it scales the picture itself, and the server's options.
check() {  # NAME SIZE USER FALLBACK(yes/no) XVFB-OPTIONS...
  local name=$1 size=$2 user=$3 fallback=$4
  shift 4
  if ! start_xvfb "$user" "$size" "$@"; then
    fail "$name: Xvfb did not start"
    return
  fi
  rm -f "$work/expected.ppm"
  "$program" --pattern "$work/expected.ppm" > "$work/program.log" 2>&1 &
  program_pid=$!
  # A busy machine may take a while.
  for _ in $(seq 200); do
    [ -e "$work/expected.ppm" ] || ! kill -0 "$program_pid" 2> /dev/null && break
    sleep 0.1
  done
  if [ ! -e "$work/expected.ppm" ]; then
    fail "$name: the program drew no pattern"
    cat "$work/program.log"
    stop
    return
  fi
  local wrong
  wrong=$(differing)
  [ -n "${SHOTS:-}" ] && mkdir -p "$SHOTS" && cp "$work/shot.png" "$SHOTS/$name.png"
  [ "$wrong" = 0 ] || fail "$name: $wrong pixels are not the scaled pattern"
  cover_and_uncover
  # The redraw follows the exposure; a busy machine may take a while.
  for _ in $(seq 50); do
    wrong=$(differing)
    [ "$wrong" = 0 ] && break
    sleep 0.1
  done
  [ "$wrong" = 0 ] || fail "$name: $wrong pixels are not the scaled pattern after an exposure"
  local kept
  kept=$(segments_of "$program_pid" | awk '$2 == "no"')
  [ -z "$kept" ] || fail "$name: shared memory not marked for removal: $kept"
  local pid=$program_pid
  local said=no
  grep -q "does not scale the picture" "$work/program.log" && said=yes
  [ "$said" = "$fallback" ] || fail "$name: the device said it scales the picture itself: $said"
  [ "$(grep -c winlayer: "$work/program.log")" -le 1 ] || fail "$name: more than one line"
  xdotool key alt+F4
  for _ in $(seq 200); do kill -0 "$program_pid" 2> /dev/null || break; sleep 0.1; done
  kill -0 "$program_pid" 2> /dev/null && fail "$name: Alt+F4 did not end the program"
  stop
  [ -z "$(segments_of "$pid")" ] || fail "$name: shared memory outlived the program"
}

#     name              desktop    server  says  server's options
check wide-1920x1080    1920x1080  -       no
check not-whole-1600x900 1600x900  -       no
check tall-1280x1024    1280x1024  -       no
check no-shm            1920x1080  -       yes   -extension MIT-SHM
check no-render         1600x900   -       yes   -extension RENDER
check attach-refused    1920x1080  nobody  yes

[ "$failures" = 0 ] || { cat "$work/program.log"; exit 1; }
echo "the pattern scaled onto each desktop, by the server or by the device: as expected"
