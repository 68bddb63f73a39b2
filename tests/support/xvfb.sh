# An X server of the script's own, and a window manager on it, for the
# scripts that run programs on a real display. Sourced:
#
#   source "$root/tests/support/xvfb.sh"
#   xvfb_start 1024x768 || exit 1     # DISPLAY exported, xvfb_pid set
#   openbox_start || exit 1           # optional, openbox_pid set
#   private_runtime "$work/runtime"   # XDG_RUNTIME_DIR exported
#   ...
#   x_stop                            # in the script's EXIT trap
#
# The server picks a free display itself (-displayfd), so that scripts run
# side by side never meet on one; its log is in $xvfb_log. It never resets:
# by default a server resets as its last client leaves, which the scripts'
# short-lived tools (a screenshot, a key) do all the time, and a client that
# connects meanwhile is dropped with the others, at once or once it has
# started talking to it.

xvfb_pid=
openbox_pid=
xvfb_log=

# Starts Xvfb with a WIDTHxHEIGHT screen at depth 24 and the given options
# (":N" among them asks for that display), run through the command in the
# array XVFB_AS when set (another user, say). Returns once the server
# accepts clients, 1 with its log on stderr when it ended instead.
xvfb_start() {  # WIDTHxHEIGHT [XVFB-OPTIONS...]
  local size=$1
  shift
  local folder
  folder=$(mktemp -d)
  xvfb_log=$folder/xvfb.log
  mkfifo "$folder/display"
  local as=()
  if [ -n "${XVFB_AS+set}" ]; then
    as=("${XVFB_AS[@]}")
  fi
  "${as[@]}" Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset "$@" \
    3> "$folder/display" 2> "$xvfb_log" &
  xvfb_pid=$!
  # The server writes the display's number once it is ready; a server that
  # ends first closes the pipe, which ends the read empty.
  local number=
  read -r number < "$folder/display" || true
  rm -f "$folder/display"
  if [ -z "$number" ]; then
    echo "Xvfb did not start:" >&2
    cat "$xvfb_log" >&2
    wait "$xvfb_pid" 2> /dev/null || true
    xvfb_pid=
    return 1
  fi
  export DISPLAY=:$number
}

# Whether a window manager looks after the windows of $DISPLAY.
wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }

# Starts openbox on $DISPLAY and returns once it manages the screen; 1 with
# its log on stderr when it ended, or did not manage it in 30 s.
openbox_start() {
  local log
  log=$(dirname "$xvfb_log")/openbox.log
  openbox --sm-disable > "$log" 2>&1 &
  openbox_pid=$!
  for _ in $(seq 300); do
    wm_runs && return 0
    kill -0 "$openbox_pid" 2> /dev/null || break
    sleep 0.1
  done
  echo "openbox did not start:" >&2
  cat "$log" >&2
  return 1
}

# Ends the window manager and the server started here, and waits for them.
x_stop() {
  local pid
  for pid in "$openbox_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2> /dev/null || true
      wait "$pid" 2> /dev/null || true
    fi
  done
  if [ -n "$xvfb_log" ]; then
    rm -rf "$(dirname "$xvfb_log")"
  fi
  openbox_pid=
  xvfb_pid=
  xvfb_log=
  return 0
}

# Makes FOLDER a runtime directory only this user reaches and exports it as
# XDG_RUNTIME_DIR, so that the players started from here find no other's
# windows and no other's find theirs.
private_runtime() {  # FOLDER
  mkdir -p -m 0700 "$1"
  export XDG_RUNTIME_DIR=$1
}
