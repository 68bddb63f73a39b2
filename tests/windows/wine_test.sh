#!/usr/bin/env bash
# The Windows player under Wine on a headless X server, one scenario a run:
#   wine_test.sh SCENARIO ARCH WORK_DIR WINDOWS_BUILD_DIR MOVIEMAKER SCREEN_FRAME PACKAGE
# ARCH is i686 or x86_64; WINDOWS_BUILD_DIR holds orvanefi.exe,
# orvanefi-command.exe and, under tests/windows, the helper executables;
# PACKAGE is the zip made of them. The player runs as a user starts it:
# wine's exit status is its own. WINE_RENDERER=default makes the prefix
# draw with Wine's default renderer instead of GDI (see make_prefix).
# SCENARIO is one of
#   prefix    makes WORK_DIR: a fresh Wine prefix and the test movies
#   plays     a short movie plays stretched over the screen and the player
#             ends by itself with exit code 0
#   ends      short movies with sound, without and of the demo's kind, one
#             run after another, each ending by itself with exit code 0; under
#             the default renderer, or with Wine's crash as the process exits
#   package   the zip unpacked holds the player, the remote control, the
#             demo, the readme and the licence; the player started there
#             shows the demo over the screen and ends with it, with exit
#             code 0
#   unreadable  with no movie file, or one that is not a movie, the player
#             says so in a box and ends with 0 once it is answered
#   commands  orvanefi-command.exe says there is no intro (1) and refuses an
#             unknown word (2); then it drives the player from another program:
#             pause holds the picture, start goes on from there, open plays
#             from the start again, stop shows the first frame and holds it,
#             start plays again;
#             About and Exit show their boxes; Exit answered No goes on
#             playing, answered Yes ends with 0
#   icon      the icon the system loads from orvanefi.exe's resources, at
#             every size Explorer asks for, draws as res/orvanefi.ico does
#   close     orvanefi-command.exe running tells the player is up, wait with
#             a time limit tells it still is; close, sent with the About box
#             up, ends it without a question, and wait then returns 0
#   cleanup   ends the prefix's processes and removes the prefix, the
#             movies and the temporary folder; the runs' logs stay
# Exits 77 (skipped) when Wine for ARCH is not installed.
set -euo pipefail

readonly scenario=$1 arch=$2 work=$3 windows_build=$4 moviemaker=$5 screen_frame=$6 package=$7
# The work folder is removed whole, and its temporary folder with the
# prefix: an empty one would name the system's own.
case $work in
  /?*) ;;
  *) echo "FAIL: WORK_DIR must be an absolute path, not '$work'" >&2 && exit 1 ;;
esac
readonly renderer=${WINE_RENDERER:-gdi}
case $renderer in
  gdi | default) ;;
  *) echo "FAIL: WINE_RENDERER is gdi or default, not $renderer" >&2 && exit 1 ;;
esac

readonly rate=25
readonly short_seconds=3
readonly long_seconds=30
readonly ending_runs=10
readonly ending_seconds=1
readonly ending_kinds=(sound silent mpeg)
readonly player_class="Orvane Fast Intro by Pimbal/Dorrik"
readonly about_text="This application uses multimedia streaming to render a video file to a \
DirectDraw surface created through DirectDrawEx."

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Fails with the end of a log on standard error, where the test's output
# keeps it: the file itself goes with the next run's prefix.
fail_with_log() { # log message
  echo "--- the end of $1:" >&2
  tail -n 30 "$1" >&2
  fail "$2"
}

note() { echo "$arch $scenario: $*"; }

now_ms() { date +%s%3N; }

# Debian keeps the loaders out of PATH.
find_wine_program() {
  local candidate
  for candidate in "/usr/lib/wine/$1" "$(command -v "$1" || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return
    fi
  done
}

case $arch in
  i686) wine=$(find_wine_program wine) winearch=win32 ;;
  x86_64) wine=$(find_wine_program wine64) winearch=win64 ;;
  *) fail "unknown architecture $arch" ;;
esac
wineserver=$(find_wine_program wineserver)
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
  echo "SKIP: Wine for $arch is not installed (scripts/install-deps installs it)"
  exit 77
fi

# Debian's 64-bit Wine starts without the preloader that would keep the
# addresses Wine needs free before the kernel lays the process out, and the
# kernel here (7.3) puts a 64-bit process's heap anywhere in the gigabyte
# above Wine's loader (0x7d000000). A process whose heap lands on the page
# Wine shares with its server, 0x7ffe0000, ends as it starts ("failed to map
# the shared user data", exit status 1): about one start in 7,700, and a run
# starts hundreds of Wine processes. With the layout not randomized the heap
# starts right above the loader, 48 MB below that page. The whole script
# runs so: every Wine process it starts inherits it.
readonly addr_no_randomize=0x0040000
if [ "$arch" = x86_64 ] && ! (($(printf '0x%s' "$(</proc/$$/personality)") & addr_no_randomize)); then
  exec setarch "$(uname -m)" --addr-no-randomize bash "$0" "$@"
fi

# Everything the run writes stays under WORK_DIR: the prefix, a home whose
# ALSA default is a null device, so the default audio renderer exists
# without a sound card, and the temporary folder, where the Wine server
# makes its socket's folder (this Wine never removes it; the prefix records
# its name) and the X server's helpers their files.
export WINEARCH=$winearch WINEPREFIX=$work/prefix HOME=$work/home TMPDIR=$work/tmp
export XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=fixme-all
unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER

readonly run=$work/runs/$scenario
readonly helpers=$windows_build/tests/windows
player_pid=
source "$(dirname "$0")/../support/xvfb.sh"

end_processes() {
  if [ -n "$player_pid" ]; then
    kill "$player_pid" 2>/dev/null || true
  fi
  if [ -d "$WINEPREFIX" ]; then
    # The next scenario starts on a server of its own: one still going
    # down would hand it a desktop on this run's display, which is gone.
    timeout 30 "$wineserver" -k 2>/dev/null || true
    timeout 30 "$wineserver" -w 2>/dev/null || true
  fi
  x_stop
  wait 2>/dev/null || true
}
trap end_processes EXIT

# The display mode switch to 640 x 480 x 32 succeeds on a screen of exactly
# that size at depth 24; Xvfb picks a free display number.
start_display() {
  xvfb_start 640x480 || fail "Xvfb did not start"
}

# A folder as a user has it: the player and, when given, its movie.
prepare_player() { # folder [movie]
  mkdir -p "$1"
  cp "$windows_build/orvanefi.exe" "$1/"
  if [ $# -gt 1 ]; then
    cp "$2" "$1/orvanefi.dat"
  fi
}

# Runs the player in its folder as a user would; Wine's output goes to a
# file. Under the default renderer a crash leaves its core there (the
# kernel writes it into the process's working folder, as "core").
start_player() { # folder time-limit-in-seconds
  local cores=0
  [ "$renderer" = gdi ] || cores=unlimited
  (cd "$1" && ulimit -c $cores && exec timeout "$2" "$wine" ./orvanefi.exe) >"$1/wine.log" 2>&1 &
  player_pid=$!
  player_folder=$1
  player_started=$(now_ms)
}

player_running() { kill -0 "$player_pid" 2>/dev/null; }

# Waits for the player's end and checks its exit status: the process's
# whole life, Wine's teardown after WinMain included.
expect_exit_code_zero() {
  local status=0
  wait "$player_pid" || status=$?
  player_pid=
  player_ended=$(now_ms)
  [ "$status" -ne 124 ] || fail "the player did not end in time (see $player_folder/wine.log)"
  [ "$status" -eq 0 ] || fail "the player ended with exit status $status (see $player_folder/wine.log)"
}

# The file mapped where the crashed thread's instruction was, as the core
# tells it.
crash_site() { # core
  local line pc= start end file
  while read -r line; do
    case $line in
      '$1 = '*) pc=$((${line#\$1 = })) ;;
      0x*)
        read -r start end _ _ file <<<"$line"
        if [ -n "$pc" ] && ((pc >= start && pc < end)); then
          echo "${file:-anonymous memory}"
          return
        fi
        ;;
    esac
  done < <(gdb -batch -nx -ex 'p/x $pc' -ex 'info proc mappings' -c "$1" 2>/dev/null)
  echo "no mapped file"
}

# As expect_exit_code_zero, but under the default renderer a crash of the
# process is Wine's, and counted in wine_crashes, when its core shows the
# crashed instruction in a native library (Wine's own Unix side, or the GL
# libraries below it). Anything else fails: an exit status without a core
# (a fault in Windows code, the player's included, is an exception, which
# starts Wine's debugger: the run then ends by its time limit), and a core
# showing the instruction in the executable, in a DLL or in no library.
expect_end_or_wines_crash() {
  if [ "$renderer" = gdi ]; then
    expect_exit_code_zero
    return
  fi
  local status=0 core site
  wait "$player_pid" || status=$?
  player_pid=
  player_ended=$(now_ms)
  # "core", or "core.PID" where the kernel adds the process's number.
  core=$(find "$player_folder" -maxdepth 1 -name 'core*' -type f | head -n 1)
  if [ "$status" -eq 0 ] && [ -z "$core" ]; then
    return
  fi
  [ "$status" -ne 124 ] || fail "the player did not end in time (see $player_folder/wine.log)"
  [ -n "$core" ] ||
    fail "the player ended with exit status $status and no core (see $player_folder/wine.log)"
  site=$(crash_site "$core")
  case $site in
    *.so | *.so.*) ;;
    *) fail "the player crashed (exit status $status) in $site (core: $core)" ;;
  esac
  wine_crashes+=("$(basename "$site")")
  rm -f "$core"
}

screenshot() { # file.ppm
  xwd -root -silent -display "$DISPLAY" | convert xwd:- ppm:"$1"
}

# The number of the movie frame that fills the screen, -1 if none does.
shown_frame() { # name of the shot
  screenshot "$run/$1.ppm"
  "$screen_frame" "$run/$1.ppm"
}

# Waits for the first movie frame on the screen; sets first_frame and
# first_frame_seen, a time (ms) at which that frame was already shown.
wait_first_frame() { # time-limit-in-seconds
  local deadline=$(($(now_ms) + $1 * 1000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    player_running || fail "the player ended before showing a frame (see $player_folder/wine.log)"
    first_frame_seen=$(now_ms)
    first_frame=$(shown_frame first-frame)
    [ "$first_frame" -ge 0 ] && return
    sleep 0.1
  done
  fail "no movie frame filled the screen within $1 s (last screen: $run/first-frame.ppm)"
}

# The first frame to fill the screen after a frame number, -1 if none does
# within the time limit.
next_frame() { # name-of-the-shots after-frame time-limit-in-seconds
  local deadline=$(($(now_ms) + $3 * 1000)) frame
  while [ "$(now_ms)" -lt "$deadline" ]; do
    frame=$(shown_frame "$1")
    if [ "$frame" -gt "$2" ]; then
      echo "$frame"
      return
    fi
    sleep 0.1
  done
  echo -1
}

# Checks that playback goes on: a frame fills the screen (a box just gone
# may still show until the next frame covers its place), then a later one.
expect_frames_advance() { # name
  local before after
  before=$(next_frame "$1-before" -1 10)
  [ "$before" -ge 0 ] || fail "$1: no frame fills the screen (see $run/$1-before.ppm)"
  sleep 0.5
  after=$(next_frame "$1-after" "$before" 10)
  player_running || fail "$1: the player has ended"
  [ "$after" -gt "$before" ] ||
    fail "$1: playback does not go on (frame $before, then none later, see $run/$1-*.ppm)"
}

# Checks that nothing is presented: the screen stays as it is.
expect_screen_still() { # name
  screenshot "$run/$1-before.ppm"
  sleep 0.5
  screenshot "$run/$1-after.ppm"
  cmp -s "$run/$1-before.ppm" "$run/$1-after.ppm" ||
    fail "$1: the screen changed while a box was up (see $run/$1-*.ppm)"
}

# The X window showing the top-level window with this caption.
shown_window() { # caption
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true
}

# The X window of the top-level window with this caption, once it is up.
wait_window() { # caption time-limit-in-seconds
  local deadline=$(($(now_ms) + $2 * 1000)) id
  while [ "$(now_ms)" -lt "$deadline" ]; do
    id=$(shown_window "$1")
    if [ -n "$id" ]; then
      echo "$id"
      return
    fi
    player_running || fail "the player ended without showing the box \"$1\""
    sleep 0.1
  done
  screenshot "$run/no-box.ppm"
  fail "no box \"$1\" within $2 s (screen: $run/no-box.ppm)"
}

wait_window_gone() { # caption
  local tries
  for tries in $(seq 50); do
    [ -z "$(shown_window "$1")" ] && return
    sleep 0.1
  done
  fail "the box \"$1\" is still up after its answer"
}

# Checks a box's owner, text and buttons, as the box itself reports them,
# in any order and without the buttons' mnemonic marks.
expect_box() { # caption text button...
  local caption=$1 text=$2 shown
  shift 2
  shown=$("$wine" "$helpers/box_text.exe" "$caption" 2>>"$run/helpers.log" |
    tr -d '\r&' | LC_ALL=C sort) || fail "cannot read the box \"$caption\" (see $run/helpers.log)"
  local expected
  expected=$({
    printf 'owner\t%s\n' "$player_class"
    printf 'Static\t%s\n' "$text"
    printf 'Button\t%s\n' "$@"
  } | LC_ALL=C sort)
  [ "$shown" = "$expected" ] ||
    fail "the box \"$caption\" shows"$'\n'"$shown"$'\n'"instead of"$'\n'"$expected"
}

answer() { # X window id, key
  xdotool windowfocus "$1"
  xdotool key "$2"
}

send_command() { # word
  "$wine" "$windows_build/orvanefi-command.exe" "$1" >>"$run/helpers.log" 2>&1 ||
    fail "orvanefi-command $1 failed (see $run/helpers.log)"
}

# Waits until the screen holds one movie frame for three looks a second
# apart (a busy machine can hold a playing Wine for a second); sets
# held_frame to it.
wait_frame_held() { # name
  local tries before middle
  for tries in $(seq 20); do
    before=$(shown_frame "$1-before")
    sleep 1
    middle=$(shown_frame "$1-middle")
    sleep 1
    held_frame=$(shown_frame "$1-after")
    [ "$held_frame" -ge 0 ] && [ "$held_frame" = "$before" ] && [ "$held_frame" = "$middle" ] &&
      return
    player_running || fail "$1: the player has ended"
  done
  fail "$1: the picture does not hold (frames $before then $held_frame, see $run/$1-*.ppm)"
}

# The frames the movie plays in the time since a moment, and one second.
frames_since() { # time in ms
  echo $((($(now_ms) - $1) * rate / 1000 + rate))
}

# Pause, Start, Open, Stop and Start again, judged by the frame on the
# screen, from four seconds into the movie, so that playing it from the
# start shows earlier frames.
playback_commands() {
  local tries
  for tries in $(seq 100); do
    [ "$(shown_frame playing)" -ge $((4 * rate)) ] && break
    player_running || fail "the player ended before its fifth second"
    sleep 0.1
  done
  send_command pause
  wait_frame_held paused
  local paused=$held_frame started resumed
  started=$(now_ms)
  send_command start
  expect_frames_advance resumed
  resumed=$(shown_frame resumed)
  # From the paused frame on: not from the start, nor as far as the time
  # paused would have taken it.
  [ "$resumed" -ge "$paused" ] && [ "$resumed" -le $((paused + $(frames_since "$started"))) ] ||
    fail "start: playback went on at frame $resumed, paused at $paused"
  local opened reopened
  opened=$(now_ms)
  send_command open
  for tries in $(seq 100); do
    reopened=$(shown_frame reopened)
    [ "$reopened" -ge 0 ] && [ "$reopened" -lt "$resumed" ] && break
    sleep 0.1
  done
  [ "$reopened" -ge 0 ] && [ "$reopened" -lt "$resumed" ] &&
    [ "$reopened" -le "$(frames_since "$opened")" ] ||
    fail "open: frame $reopened on the screen, not played from the start (before: $resumed)"
  expect_frames_advance reopened
  send_command stop
  wait_frame_held stopped
  [ "$held_frame" = 0 ] ||
    fail "stop: frame $held_frame on the screen, not the first"
  # Opening the movie again takes a while under Wine.
  send_command start
  for tries in $(seq 100); do
    [ "$(shown_frame "start after stop")" -gt 0 ] && break
    sleep 0.1
  done
  expect_frames_advance "start after stop"
}

make_prefix() {
  rm -rf "$work"
  mkdir -p "$work/home" "$work/movies" "$work/runs" "$TMPDIR"
  printf 'pcm.!default { type null }\n' >"$work/home/.asoundrc"
  local started
  started=$(now_ms)
  local status=0
  timeout 180 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail_with_log "$work/wineboot.log" \
    "wineboot failed with exit status $status after $(($(now_ms) - started)) ms"
  # With no window manager, managed windows stall for seconds when destroyed.
  timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
    >>"$work/wineboot.log" 2>&1 ||
    fail_with_log "$work/wineboot.log" "cannot configure the X11 driver"
  # The tests draw with GDI, as a machine without 3D does. Wine draws
  # DirectDraw through OpenGL by default; on Xvfb's software GL its 64-bit
  # process then crashes now and then as it exits, after the player has
  # returned 0: in Wine's own Unix code while its drawing thread ends (a
  # small program making the same DirectDraw and streaming calls crashes the
  # same way), which would fail runs at random. The endings run once more
  # with the default renderer (WINE_RENDERER=default), where such a crash is
  # told apart from one of the player's by its core.
  if [ "$renderer" = gdi ]; then
    timeout 60 "$wine" reg add 'HKCU\Software\Wine\Direct3D' /v renderer /d gdi /f \
      >>"$work/wineboot.log" 2>&1 || fail_with_log "$work/wineboot.log" "cannot configure Direct3D"
  fi
  timeout 60 "$wineserver" -w
  note "prefix made in $(($(now_ms) - started)) ms"
  "$moviemaker" --out "$work/movies/short.dat" --size 320x240 --rate $rate \
    --seconds $short_seconds --video mjpeg --audio pcm --format avi
  "$moviemaker" --out "$work/movies/long.dat" --size 320x240 --rate $rate \
    --seconds $long_seconds --video mjpeg --audio pcm --audio-rate 22050 --channels 1 --format avi
  local ending=(--size 320x240 --rate $rate --seconds $ending_seconds)
  "$moviemaker" --out "$work/movies/ending-sound.dat" "${ending[@]}" --video mjpeg --audio pcm \
    --format avi
  "$moviemaker" --out "$work/movies/ending-silent.dat" "${ending[@]}" --video mjpeg --audio none \
    --format avi
  "$moviemaker" --out "$work/movies/ending-mpeg.dat" "${ending[@]}" --video mpeg1video --audio mp2 \
    --format mpeg
}

plays() {
  start_display
  prepare_player "$run/player" "$work/movies/short.dat"
  start_player "$run/player" $((short_seconds + 40))
  wait_first_frame 30
  note "first frame ($first_frame) on the screen $((first_frame_seen - player_started)) ms after start"
  expect_frames_advance mid-playback
  expect_exit_code_zero
  # The last frame is due (frames - 1 - first) / rate after the first one
  # seen, less the frame time by which that one was already up.
  local left_ms=$(((short_seconds * rate - 1 - first_frame) * 1000 / rate))
  local ended_ms=$((player_ended - first_frame_seen))
  note "ended $ended_ms ms after the first frame was seen, $left_ms ms of movie after it"
  [ "$ended_ms" -ge $((left_ms - 250)) ] ||
    fail "the player ended $ended_ms ms after its first frame, before the movie's end ($left_ms ms)"
}

# The end of a movie, after which the player lets go of the stream and the
# display, and the platform's threads behind them, before the process
# ends: run after run. A crash counted as Wine's must also come after the
# movie's end.
ends() {
  start_display
  local i kind took all_started
  local took_ms=()
  wine_crashes=()
  all_started=$(now_ms)
  for i in $(seq $ending_runs); do
    kind=${ending_kinds[(i - 1) % ${#ending_kinds[@]}]}
    prepare_player "$run/$i-$kind" "$work/movies/ending-$kind.dat"
    start_player "$run/$i-$kind" $((ending_seconds + 40))
    expect_end_or_wines_crash
    took=$((player_ended - player_started))
    [ "$took" -ge $((ending_seconds * 1000)) ] ||
      fail "run $i ($kind): the player ended $took ms after its start, before the movie's end"
    took_ms+=("$took")
  done
  note "$ending_runs runs (${ending_kinds[*]} in turn) with the $renderer renderer," \
    "exit status 0 in $((ending_runs - ${#wine_crashes[@]})), Wine's crash as the process" \
    "exited in ${#wine_crashes[@]}${wine_crashes[*]:+ (in ${wine_crashes[*]})};" \
    "${took_ms[*]} ms, $(($(now_ms) - all_started)) ms in all"
}

# The brightness of the screen's darkest corner (a sixteenth of it), 0 for
# black to 1 for white: a picture over the whole screen lights all four,
# a box in its middle none.
corner_brightness() { # file.ppm
  convert "$1" -colorspace Gray -crop 4x4@ +repage -format '%[fx:mean] ' info: |
    awk '{ m = $1; if ($4 < m) m = $4; if ($13 < m) m = $13; if ($16 < m) m = $16; print m }'
}

# Waits for a picture over the screen; sets lit_seen, a time (ms) at which
# it was there, and brightness.
wait_picture() { # time-limit-in-seconds
  local deadline=$(($(now_ms) + $1 * 1000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    player_running || fail "the player ended before showing a picture (see $player_folder/wine.log)"
    lit_seen=$(now_ms)
    screenshot "$run/picture.ppm"
    brightness=$(corner_brightness "$run/picture.ppm")
    awk -v b="$brightness" 'BEGIN { exit !(b >= 0.05) }' && return
    sleep 0.2
  done
  fail "no picture lit the screen's corners within $1 s (last screen: $run/picture.ppm)"
}

# The package as a user gets it: unpacked, then the player started in the
# folder it makes.
package() {
  [ -f "$package" ] || fail "no package at $package"
  local name expected=(LICENSE.txt README.txt orvanefi-command.exe orvanefi.dat orvanefi.exe)
  name=$(basename "$package" .zip)
  local listed wanted
  listed=$(unzip -Z1 "$package" | LC_ALL=C sort)
  wanted=$(printf "$name/%s\n" "${expected[@]}" | LC_ALL=C sort)
  [ "$listed" = "$wanted" ] || fail "the package holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$wanted"
  unzip -q "$package" -d "$run"
  local folder=$run/$name movie_ms
  movie_ms=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$folder/orvanefi.dat" |
    awk '{ printf "%d", $1 * 1000 }')
  [ "$movie_ms" -gt 0 ] || fail "the packaged demo has no length"

  start_display
  start_player "$folder" $((movie_ms / 1000 + 40))
  wait_picture 30
  note "the demo over the screen (darkest corner's brightness $brightness)" \
    "$((lit_seen - player_started)) ms after start"
  expect_exit_code_zero
  local took=$((player_ended - player_started))
  note "ended $took ms after its start; the demo lasts $movie_ms ms"
  [ "$took" -ge "$movie_ms" ] || fail "the player ended before the demo's end"
}

unreadable() {
  start_display
  local case box answered
  for case in missing not-a-movie; do
    prepare_player "$run/$case"
    if [ "$case" = not-a-movie ]; then
      echo "This is a text file, not a movie." >"$run/$case/orvanefi.dat"
    fi
    start_player "$run/$case" 60
    box=$(wait_window Error 30)
    expect_box Error "File format not supported." OK
    player_running || fail "$case: the player ended while its box was up"
    answer "$box" Return
    answered=$(now_ms)
    expect_exit_code_zero
    note "$case: ended $((player_ended - answered)) ms after the box was answered"
  done
}

# Starts the prefix's Wine session for good: a server that stays, and the
# processes Wine starts beside a session's first program (its services and
# the desktop), which take that program's standard error as theirs, keep it
# open after it has ended and write to it as they go down. Started here by a
# program whose output goes to the run's log, they stay out of what the
# programs after it say.
start_session() {
  "$wineserver" -p >>"$run/session.log" 2>&1 ||
    fail "the Wine server did not start (see $run/session.log)"
  "$wine" cmd /c exit >>"$run/session.log" 2>&1 ||
    fail "the Wine session did not start (see $run/session.log)"
}

# What a Windows console program says on standard error, without Wine's
# own messages.
program_errors() { # program argument...
  "$wine" "$@" 2>&1 >/dev/null | tr -d '\r' | grep -Ev '^[0-9a-f]{4}:(err|fixme|warn|trace):'
}

# orvanefi-command.exe's answers with no intro running, and for a word it
# does not know.
command_statuses() {
  local status=0 said
  said=$(program_errors "$windows_build/orvanefi-command.exe" pause) || status=$?
  [ "$status" = 1 ] && [ "$said" = "no intro is running" ] ||
    fail "orvanefi-command with no intro: status $status, \"$said\""
  status=0
  said=$(program_errors "$windows_build/orvanefi-command.exe" rewind) || status=$?
  [ "$status" = 2 ] && [ "${said%%$'\n'*}" = "usage: orvanefi-command exit|open|start|pause|stop|about|close" ] ||
    fail "orvanefi-command rewind: status $status, \"$said\""
  status=0
  "$wine" "$windows_build/orvanefi-command.exe" running >/dev/null 2>&1 || status=$?
  [ "$status" = 1 ] || fail "orvanefi-command running with no intro: status $status, not 1"
  status=0
  "$wine" "$windows_build/orvanefi-command.exe" wait 0 >/dev/null 2>&1 || status=$?
  [ "$status" = 0 ] || fail "orvanefi-command wait 0 with no intro: status $status, not 0"
}

commands() {
  start_display
  start_session
  command_statuses
  prepare_player "$run/player" "$work/movies/long.dat"
  start_player "$run/player" $((long_seconds + 40))
  wait_first_frame 30
  playback_commands

  send_command about
  local box
  box=$(wait_window About 10)
  expect_box About "$about_text" OK
  expect_screen_still about-box
  answer "$box" Return
  wait_window_gone About
  expect_frames_advance after-about

  send_command exit
  box=$(wait_window Quit 10)
  expect_box Quit "Quit the Program?" Yes No
  answer "$box" n
  wait_window_gone Quit
  player_running || fail "the player ended although Exit was answered No"
  expect_frames_advance after-no

  send_command exit
  box=$(wait_window Quit 10)
  answer "$box" y
  local answered
  answered=$(now_ms)
  expect_exit_code_zero
  note "ended $((player_ended - answered)) ms after Exit was answered Yes"
}

# The icon as the system loads and draws it from the player's resources,
# each size against the drawing laid on the same white; a pixel may differ
# by the rounding of the blend.
icon() {
  start_display
  local sizes=(16 24 32 48 256) drawing
  drawing=$(dirname "$0")/../../res/orvanefi.ico
  "$wine" "$helpers/show_icon.exe" "$windows_build/orvanefi.exe" >"$run/icon-sizes" \
    2>>"$run/helpers.log" &
  player_pid=$!
  local tries
  for tries in $(seq 100); do
    [ -s "$run/icon-sizes" ] && break
    player_running || fail "show_icon ended (see $run/helpers.log)"
    sleep 0.1
  done
  local loaded
  loaded=$(tr -d '\r' <"$run/icon-sizes")
  [ "$loaded" = "16x16 24x24 32x32 48x48 256x256 " ] ||
    fail "the system loaded the icon's sizes as \"$loaded\""
  local i x differing
  for i in "${!sizes[@]}"; do
    convert "$drawing[$i]" -background white -flatten "$run/drawn-$i.ppm"
  done
  for tries in $(seq 50); do
    screenshot "$run/icon.ppm"
    differing=0
    x=0
    for i in "${!sizes[@]}"; do
      convert "$run/icon.ppm" -crop "${sizes[i]}x${sizes[i]}+$x+0" +repage "$run/shown-$i.ppm"
      differing=$((differing + $(compare -metric AE -fuzz 2% "$run/shown-$i.ppm" \
        "$run/drawn-$i.ppm" null: 2>&1 || true)))
      x=$((x + sizes[i] + 8))
    done
    [ "$differing" = 0 ] && break
    sleep 0.2
  done
  [ "$differing" = 0 ] ||
    fail "$differing pixels of the icons shown differ from the drawing (see $run/icon.ppm)"
  note "the icon loads in ${sizes[*]} pixels and draws as its drawing"
}

close() {
  start_display
  prepare_player "$run/player" "$work/movies/long.dat"
  start_player "$run/player" $((long_seconds + 40))
  wait_first_frame 30
  local tool=$windows_build/orvanefi-command.exe status=0
  "$wine" "$tool" running >>"$run/helpers.log" 2>&1 || fail "running with the intro up: status $?"
  "$wine" "$tool" wait 0.5 >>"$run/helpers.log" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "wait 0.5 with the intro up: status $status, not 1"
  send_command about
  wait_window About 10 >/dev/null
  local sent
  sent=$(now_ms)
  send_command close
  status=0
  "$wine" "$tool" wait 10 >>"$run/helpers.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "wait 10 after close: status $status, not 0"
  [ -z "$(shown_window Quit)" ] || fail "close asked a question"
  expect_exit_code_zero
  note "ended $((player_ended - sent)) ms after close was sent"
}

case $scenario in
  prefix) make_prefix ;;
  cleanup)
    # The runs' logs stay for a look after a failure.
    if [ -d "$WINEPREFIX" ]; then
      timeout 30 "$wineserver" -k 2>/dev/null || true
      timeout 30 "$wineserver" -w 2>/dev/null || true
    fi
    rm -rf "$WINEPREFIX" "$work/home" "$work/movies" "$TMPDIR"
    ;;
  plays | ends | unreadable | commands | package | icon | close)
    [ -d "$WINEPREFIX" ] || fail "no Wine prefix in $work: run the prefix scenario first"
    for tool in Xvfb xdotool xwd convert compare unzip ffprobe gdb; do
      command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
    done
    # A crash can be judged only by a core in the player's folder.
    if [ "$renderer" = default ] && grep -q '[|/]' /proc/sys/kernel/core_pattern; then
      echo "SKIP: the kernel writes cores elsewhere than the crashed process's folder" \
        "(kernel.core_pattern), where the default renderer's runs judge a crash"
      exit 77
    fi
    rm -rf "$run"
    mkdir -p "$run" "$TMPDIR"
    "$scenario"
    # Screenshots and movies are kept only as evidence of a failure.
    rm -f "$run"/*.ppm "$run"/*/orvanefi.dat
    ;;
  *) fail "unknown scenario $scenario" ;;
esac
