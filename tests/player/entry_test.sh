#!/usr/bin/env bash
# The built player's start-up on Linux: its own arguments are answered
# without a window, anything else gets the usage and exit code 2, and with no
# display the one line it says is its own:
#   entry_test.sh PLAYER VERSION
set -euo pipefail
readonly player=$1 version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

usage="usage: orvanefi [--help | --version]"
# arguments; exit code; first line on standard output; standard error
while IFS=';' read -r arguments code out err; do
  read -ra argv <<<"$arguments"
  rm -f trace out err
  status=0
  WINLAYER_TRACE=trace timeout 10 "$player" "${argv[@]}" >out 2>err || status=$?
  [ "$status" = "$code" ] || fail "orvanefi $arguments: exit code $status, not $code"
  [ "$(head -n 1 out)" = "$out" ] || fail "orvanefi $arguments: printed \"$(head -n 1 out)\", not \"$out\""
  [ "$(cat err)" = "$err" ] || fail "orvanefi $arguments: said \"$(cat err)\", not \"$err\""
  [ ! -s trace ] || fail "orvanefi $arguments: called the platform: $(head -n 1 trace)"
done <<EOF_ROWS
--help;0;$usage;
--version;0;orvanefi $version;
--bogus;2;;$usage
-h;2;;$usage
--help --version;2;;$usage
play now;2;;$usage
EOF_ROWS

# No display: the device says why in one line of its own, before the
# player's own report of the missing movie; no library speaks.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER -u WINLAYER_VIDEO \
  -u WINLAYER_AUDIO timeout 30 "$player" >out 2>err || status=$?
[ "$status" = 0 ] || fail "no display: exit code $status"
[ "$(head -n 1 err)" = "winlayer: no SDL video (DISPLAY is not set): playing unseen, on the headless device" ] ||
  fail "no display: the first line is \"$(head -n 1 err)\""
! grep -v '^winlayer: ' err || fail "no display: lines not of ours (above)"

[ "$failures" = 0 ] || exit 1
echo "the start-up answers its arguments, and says no display in one line"
