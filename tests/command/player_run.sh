# What the scripts that run the built player from outside share. Sourced
# once DEVICE is read into $device:
#
#   source "$(dirname "$0")/player_run.sh"
#   player_run_begin Xvfb xwininfo      # the tools sdl needs: skipped (77) without
#
# It leaves a folder of the run's own in $work (kept with KEEP=1), the
# player's endpoint in a runtime directory of this run alone (so no other
# intro on the machine hears the commands), fail to end the run with the
# player's output, and the player in $player_pid killed at the end with the
# X server xvfb_start started.
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"

player_pid=

cleanup() {
  [ -n "$player_pid" ] && kill -9 "$player_pid" 2>/dev/null && wait "$player_pid" 2>/dev/null
  x_stop
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}

fail() {
  echo "FAIL ($device): $*" >&2
  echo "--- player's output:" >&2
  cat "$work/player.log" >&2 || true
  exit 1
}

player_run_begin() {  # TOOLS-SDL-NEEDS...
  if [ "$device" = sdl ]; then
    local program
    for program in "$@"; do
      command -v "$program" >/dev/null || {
        echo "SKIP: no $program"
        exit 77
      }
    done
  fi
  work=$(mktemp -d)
  trap cleanup EXIT
  private_runtime "$work/runtime"
}
