#!/usr/bin/env bash
# Real-window tests of the shell, each on its own Xvfb display with openbox as window manager.
#
#   window_test.sh <window|page|quality_restart|no_display> <soakwell> <soakwell-fixture>
#
# window:          title, inner size, minimum size, a drawn (not flat) window, close request → exit status 0
# page:            the stand-in page reports what the web view allowed: policy, scheme, storage, audio, WebGL 2
# quality_restart: UHIGH chosen on the QUALITY chip is applied, kept in storage and applied first at the
#                  next start (the product, fresh storage, two runs on one display)
# no_display:      without a display the shell reports the failure and exits non-zero
# Exit status 77 (skipped) only when Xvfb is not installed.
set -u

readonly TITLE='SOAKWELL — Soak Oversight Trainer'
readonly QUALITY_LINE='[SOAKWELL] quality level'
readonly PROFILE_MEDIUM='[SOAKWELL] quality level 2 (pr 0.9, shadows true, bubbles x0.55)'
readonly PROFILE_TOP='[SOAKWELL] quality level 0 (pr 1, shadows true, bubbles x1)'
# The UHIGH button's centre in window coordinates at 1280×800, read off a screenshot: the QUALITY chip
# sits 12 px from the left and 14 px from the bottom, and UHIGH is the last of its four buttons.
readonly UHIGH_X=327 UHIGH_Y=768
readonly which_test=$1 product=$2 fixture=$3
work=$(mktemp -d)
pids=()
app_pid=''
app_log=''

cleanup() {
  local pid
  for pid in "$app_pid" "${pids[@]}"; do
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  # The web view's helper processes may still be flushing their shader cache for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work"; }
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  if [[ -n $app_log ]]; then
    echo "--- shell stdout"; tail -n 30 "$app_log.out"
    echo "--- shell stderr"; tail -n 30 "$app_log.err"
  fi
  exit 1
}

start_display() {
  if ! command -v Xvfb >/dev/null; then
    echo "SKIPPED: Xvfb is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
  local tool
  for tool in openbox xdotool xwininfo xprop wmctrl import convert; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
  done
  # A screen larger than the window, so the window system never has to squeeze it.
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  [[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
  unset WAYLAND_DISPLAY
  # The window manager enforces the size hints and answers close requests, as on a desktop.
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  for ((i = 0; i < 100; i++)); do
    wmctrl -m >/dev/null 2>&1 && return
    sleep 0.1
  done
  fail "openbox did not start"
}

# launch <executable> <log-name>: starts the shell with its own storage folders under $work.
launch() {
  app_log="$work/$2"
  # Software GL for the test display only; the product leaves GL selection to the system.
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 \
    "$1" >"$app_log.out" 2>"$app_log.err" &
  app_pid=$!
}

# find_window: prints the id of the visible window with exactly the product title.
find_window() {
  local i id
  for ((i = 0; i < 600; i++)); do
    id=$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -n 1)
    if [[ -n $id ]]; then
      echo "$id"
      return
    fi
    kill -0 "$app_pid" 2>/dev/null || fail "the shell ended before showing its window"
    sleep 0.1
  done
  fail "no visible window titled '$TITLE'"
}

# wait_for_line <text> <seconds>: waits for a line on the shell's standard output.
wait_for_line() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    grep -qF -- "$1" "$app_log.out" && return 0
    sleep 0.1
  done
  return 1
}

inner_size() {
  xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}

# close_window <id>: a normal close request, as the window's close button sends; expects exit status 0.
close_window() {
  wmctrl -i -c "$1"
  local i
  for ((i = 0; i < 300; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the shell is still running 30 s after its window was closed"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=''
  [[ $status -eq 0 ]] || fail "exit status $status after closing the window (expected 0)"
}

resize_to() {
  xdotool windowsize "$1" "$2" "$3"
  sleep 1
  inner_size "$1"
}

test_window() {
  start_display
  launch "$product" product
  local id size
  id=$(find_window)
  size=$(inner_size "$id")
  [[ $size == 1280x800 ]] || fail "inner size $size (expected 1280x800)"
  # Run from the build folder, nothing is installed: the icon can only come from the executable.
  xprop -id "$id" _NET_WM_ICON | grep -q 'Icon (' || fail "the window has no icon"

  wait_for_line '[SOAKWELL] first frame' 120 || echo "note: no first-frame line within 120 s; checking the window anyway"
  sleep 2
  import -window root "$work/screen.png"
  local x y colours
  read -r x y < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
  colours=$(convert "$work/screen.png" -crop "1280x800+$x+$y" +repage -format '%k' info:)
  [[ $colours -gt 1 ]] || fail "the window shows one flat colour"
  echo "window drawn with $colours colours"

  size=$(resize_to "$id" 200 300)
  [[ $size == 360x640 ]] || fail "shrinking to 200x300 gave $size (expected to stop at 360x640)"
  size=$(resize_to "$id" 420 900)
  [[ $size == 420x900 ]] || fail "resizing to portrait 420x900 gave $size"

  close_window "$id"
  echo "PASS: window"
}

expect_output() {
  grep -qF -- "$1" "$app_log.out" || fail "missing on standard output: $1"
}

test_page() {
  start_display
  local run id
  for run in 1 2; do
    launch "$fixture" "page$run"
    id=$(find_window)
    wait_for_line '[fixture] still at' 120 || fail "the stand-in page did not finish"
    expect_output '[fixture] module script ran'
    expect_output '[fixture] policy refused script-src'
    grep -qF '[fixture] inline script ran' "$app_log.out" && fail "the inline script ran despite the policy"
    expect_output '[fixture] fetch audio/jacuzzi-ambience.mp3 200 audio/mpeg 2385'
    expect_output '[fixture] fetch no/such/file.js 200 text/html; charset=utf-8'
    expect_output '[fixture] webgl2 yes'
    grep -qE '\[fixture\] audio decoded [0-9]+ Hz, context running' "$app_log.out" ||
      fail "the ambience did not decode, or audio did not start without a gesture"
    expect_output '[fixture] still at soakwell://app/index.html'
    # Storage lives in the identifier's folder and survives the restart.
    expect_output "[fixture] launches $run"
    grep -q 'CONSOLE' "$app_log.err" && fail "console messages reached standard error"
    [[ -d $work/data/com.quillbrookworks.soakwell ]] || fail "no storage folder named by the application identifier"
    close_window "$id"
  done
  echo "PASS: page"
}

# quality_lines: the quality messages of the current run, in order, without WebKit's source prefix.
quality_lines() {
  grep -o -- '\[SOAKWELL\] quality level .*' "$app_log.out" || true
}

# choose_uhigh <window>: clicks UHIGH until a new top-profile line follows. The page answers input between
# frames, which take seconds each under software GL, so a click is given time and then repeated once or
# twice; an extra click only applies the same level again.
choose_uhigh() {
  local before attempt deadline
  before=$(quality_lines | wc -l)
  for attempt in 1 2 3; do
    xdotool mousemove --window "$1" "$UHIGH_X" "$UHIGH_Y"
    sleep 1
    xdotool click 1
    deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)); do
      quality_lines | tail -n +"$((before + 1))" | grep -qxF -- "$PROFILE_TOP" && return 0
      kill -0 "$app_pid" 2>/dev/null || fail "the shell ended after the click on UHIGH"
      sleep 0.5
    done
    echo "note: no top-profile line 60 s after click $attempt on UHIGH"
  done
  import -window root "$PWD/quality_restart-failure.png" 2>/dev/null
  fail "clicking UHIGH at $UHIGH_X,$UHIGH_Y applied no top profile (screen saved as $PWD/quality_restart-failure.png)"
}

test_quality_restart() {
  start_display
  local id first
  # First run on fresh storage: the default level, then the user's choice.
  launch "$product" quality1
  id=$(find_window)
  wait_for_line "$QUALITY_LINE" 180 || fail "no quality line within 180 s"
  first=$(quality_lines | head -n 1)
  [[ $first == "$PROFILE_MEDIUM" ]] || fail "first quality line on fresh storage: '$first' (expected '$PROFILE_MEDIUM')"
  # Clicks sent while the page is still compiling its shaders have been seen to go unanswered, so the
  # first click waits for a drawn frame when one comes in reasonable time.
  wait_for_line '[SOAKWELL] first frame' 120 || echo "note: no first-frame line within 120 s; clicking anyway"
  choose_uhigh "$id"
  echo "run 1: $(quality_lines | paste -sd '|')"
  close_window "$id"

  # Second run on the same storage: the stored level comes first; the frame-rate watch may lower the
  # profile afterwards on this slow display, so only the first line counts.
  launch "$product" quality2
  id=$(find_window)
  wait_for_line "$QUALITY_LINE" 180 || fail "no quality line within 180 s after the restart"
  first=$(quality_lines | head -n 1)
  [[ $first == "$PROFILE_TOP" ]] || fail "first quality line after the restart: '$first' (expected '$PROFILE_TOP')"
  echo "run 2: $(quality_lines | paste -sd '|')"
  close_window "$id"
  echo "PASS: quality_restart"
}

test_no_display() {
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    timeout 60 "$product" >"$work/out" 2>"$work/err" || status=$?
  [[ $status -ne 0 && $status -ne 124 ]] || fail "exit status $status without a display (expected a failure status)"
  grep -q '^error while running SOAKWELL' "$work/err" || fail "standard error was: $(cat "$work/err")"
  echo "PASS: no_display (status $status: $(head -n 1 "$work/err"))"
}

case $which_test in
  window) test_window ;;
  page) test_page ;;
  quality_restart) test_quality_restart ;;
  no_display) test_no_display ;;
  *) fail "unknown test $which_test" ;;
esac
