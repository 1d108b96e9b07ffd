#!/usr/bin/env bash
# Real-window tests of the shell, each on a display of its own: X11 on Xvfb with openbox as window manager,
# or Wayland on weston's headless back-end.
#
#   window_test.sh <test> <seconds> <soakwell> <soakwell-fixture> <soakwell-bench>
#
# window:          title, inner size, icon, the drawn room, minimum size and portrait resizing, a close
#                  request ending with exit status 0, and a standard output of quality lines alone
# wayland_window:  the same under Wayland, as far as a compositor without input allows: title, the page's
#                  size and the window's minimum size (from the stand-in page and the protocol), the drawn
#                  room, SIGTERM (a session's close) ending with exit status 0, and the standard output
# page:            the stand-in page reports what the web view allowed (policy, scheme, storage, audio,
#                  WebGL 2), its own size, and which of its console lines the shell passed where; the web
#                  process starts with the shell's allocator tuning, or with the user's own; started with
#                  WebKit's inspector variables set, the shell opens no socket on them
# quality_restart: UHIGH pressed once on the bench build's QUALITY chip, found by its mark, is applied; the
#                  product started again on that storage applies it first, marks it on the chip and shows
#                  the mirror's reflection (which HIGH, with the same profile, does not)
# level_kept:      a level pressed on the chip and the run ended at once, by a close request, by SIGTERM to
#                  the whole process group (a session ending) or by SIGHUP to it (the terminal closing), twice
#                  each: every next start begins at the level pressed
# wayland_stored_level: under Wayland, UHIGH written to the storage folder by the bench build's level
#                  switch (there is no pointer to press the chip with) is what the product restarts at
# no_display:      without a display the shell reports the failure and exits non-zero
# Every run that ends leaves nothing behind: WebKit's network process, which writes the page's storage, has
# ended when the shell does, and every other process of the run soon after.
# A missing tool fails the test, naming the Debian package to install; nothing is skipped.
#
# <seconds> is the test's own time limit (ctest's timeout): every wait ends a minute before it, so that a
# slow failure still prints its message and keeps its picture.
set -u

readonly TITLE='SOAKWELL — Soak Oversight Trainer'
readonly PAGE_SIZE=1280x800
readonly MIN_WIDTH=360 MIN_HEIGHT=640
readonly QUALITY_PREFIX='[SOAKWELL] quality level '
readonly PROFILE_MEDIUM='[SOAKWELL] quality level 2 (pr 0.9, shadows true, bubbles x0.55)'
readonly PROFILE_TOP='[SOAKWELL] quality level 0 (pr 1, shadows true, bubbles x1)'
readonly PROFILE_LOW='[SOAKWELL] quality level 3 (pr 0.7, shadows false, bubbles x0.4)'
readonly LEVELS=(low medium high uhigh)
# Software GL takes from seconds to minutes for the first frame, depending on how busy the machine is.
readonly ROOM_SECONDS=900
# Where the default view shows the tub, in page pixels of the 1280×800 page: a patch of water in its
# middle and the front of the tub's wall below it.
readonly WATER_BOX=240x120+495+315 TUB_BOX=120x20+555+560
# The mirror's glass, above the tub: black unless it reflects the room (UHIGH alone).
readonly MIRROR_BOX=280x140+560+10
# The Wayland socket's name, in the test's own runtime folder.
readonly WESTON_SOCKET=soakwell-test

readonly which_test=$1 time_limit=$2 product=$3 fixture=$4 bench=${5:-}
# Every wait ends by then; the last minute is left for the failure's message and picture, and cleaning up.
readonly test_deadline=$((SECONDS + time_limit - 60))
work=$(mktemp -d)
backend=x11
pids=()
app_pid=''
runs=()  # every run's process group, which is its session too
app_log=''
window=''  # the X11 window id

cleanup() {
  local pid
  for pid in "$app_pid" "${pids[@]}"; do
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  # WebKit's processes block SIGTERM; whatever a failed run left behind is ended outright.
  for pid in "${runs[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  # The web view's helper processes may still be flushing their shader cache for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work"; }
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  if [[ -n $app_log ]]; then
    echo "--- shell stdout"; tail -n 30 "$app_log.out"
    echo "--- shell stderr"; grep -v '^\[ *[0-9.]*\] ' "$app_log.err" | tail -n 30
  fi
  exit 1
}

# within <seconds>: the seconds a wait may take, cut to what is left before the test's deadline.
within() {
  local left=$((test_deadline - SECONDS))
  ((left < $1)) || { echo "$1"; return; }
  echo $((left > 1 ? left : 1))
}

# require <command>:<Debian package>…
require() {
  local entry
  for entry; do
    command -v "${entry%%:*}" >/dev/null ||
      fail "${entry%%:*} is missing: install the Debian package ${entry#*:} (scripts/install-deps.sh installs it)"
  done
}

require_bench() {
  [[ -n $bench && -x $bench ]] ||
    fail "the bench build soakwell-bench is missing ('$bench'): build it with cmake --build build/shell"
}

start_x11() {
  require Xvfb:xvfb openbox:openbox xdotool:xdotool xwininfo:x11-utils xprop:x11-utils wmctrl:wmctrl \
    import:imagemagick convert:imagemagick
  # A screen larger than the window, so the window system never has to squeeze it.
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  # Start-up waits are generous: the machine may be busy with other tests.
  local i
  for ((i = 0; i < 300; i++)); do
    [[ -s $work/display ]] && break
    sleep 0.2
  done
  [[ -s $work/display ]] || fail "Xvfb did not start within 60 s: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
  unset WAYLAND_DISPLAY
  # The window manager enforces the size hints and answers close requests, as on a desktop.
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  for ((i = 0; i < 300; i++)); do
    wmctrl -m >/dev/null 2>&1 && return
    sleep 0.2
  done
  fail "openbox did not start within 60 s: $(cat "$work/openbox.log")"
}

# Weston's headless back-end draws nothing unless given a renderer (pixman), and lets clients take
# screenshots and read its scene graph only with the debug protocol on. It has no seat: no pointer or
# keyboard exists, so nothing can press a button or the title bar's close button.
start_wayland() {
  require weston:weston weston-screenshooter:weston weston-debug:weston convert:imagemagick
  backend=wayland
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  weston --backend=headless-backend.so --use-pixman --width=1600 --height=1200 --idle-time=0 --no-config \
    --debug --socket="$WESTON_SOCKET" --log="$work/weston.log" 2>"$work/weston.err" &
  pids+=($!)
  export WAYLAND_DISPLAY=$WESTON_SOCKET
  unset DISPLAY
  local i
  for ((i = 0; i < 300; i++)); do
    weston-debug --list >/dev/null 2>&1 && return
    sleep 0.2
  done
  fail "weston did not start within 60 s: $(tail -n 5 "$work/weston.log" "$work/weston.err")"
}

# launch <executable> <log-name> [<variable>=<value>…]: starts the shell with its own storage folders
# under $work. Software GL for the test display only; the product leaves GL selection to the system.
launch() {
  local executable=$1
  app_log="$work/$2"
  shift 2
  local vars=(XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" LIBGL_ALWAYS_SOFTWARE=1)
  if [[ $backend == wayland ]]; then
    # The client's side of the protocol, on its standard error: the title, sizes and geometry it asks for.
    vars+=(GDK_BACKEND=wayland WAYLAND_DEBUG=client)
  else
    vars+=(GDK_BACKEND=x11)
  fi
  # A process group of its own, as a session or a terminal starts it: SIGTERM can then be sent to the
  # whole program (the shell and every process it started) and to nothing else.
  setsid env "${vars[@]}" "$@" "$executable" >"$app_log.out" 2>"$app_log.err" &
  app_pid=$!
  runs+=("$app_pid")
  window=''
}

# run_processes: the processes of the current run that have not ended (zombies have), as "<pid> <name>"
# lines. setsid made the shell the leader of a session of its own, and WebKit's processes stay in it.
run_processes() {
  ps -e -o sid=,pid=,stat=,comm= | awk -v sid="$app_pid" '$1 == sid && $3 !~ /^Z/ { print $2, $4 }'
}

# WebKit's network process, as the kernel names it.
readonly NETWORK_PROCESS=WebKitNetworkPr

alive() {
  kill -0 "$app_pid" 2>/dev/null
}

# find_window: the visible X11 window with exactly the product title; sets $window.
find_window() {
  local id limit
  limit=$(within 180)
  local deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -n 1)
    if [[ -n $id ]]; then
      window=$id
      return
    fi
    alive || fail "the shell ended before showing its window"
    sleep 0.1
  done
  fail "no visible window titled '$TITLE' within $limit s"
}

# wayland_position: the top-left corner of the shell's surface on weston's output, from the compositor's
# scene graph, where the window must appear with exactly the product title.
wayland_position() {
  weston-debug scene-graph 2>/dev/null | awk -v pid="PID $app_pid," -v title="top-level window '$TITLE' of " '
    /^\t*View / { ours = index($0, pid) && index($0, title) }
    ours && /position: \(/ { gsub(/[(),]/, " "); print $2, $3; exit }'
}

wait_for_wayland_window() {
  local position limit
  limit=$(within 180)
  local deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    position=$(wayland_position)
    [[ -n $position ]] && return
    alive || fail "the shell ended before showing its window"
    sleep 0.2
  done
  weston-debug scene-graph >"$work/scene-graph.txt" 2>&1
  fail "weston shows no window titled '$TITLE' of the shell within $limit s: $(grep 'View' "$work/scene-graph.txt")"
}

# last_request <name>: the numbers of the shell's last Wayland request of that name, space-separated.
last_request() {
  grep -E "^\[ *[0-9.]+\]  -> [a-z0-9_]+@[0-9]+\.$1\(" "$app_log.err" | tail -n 1 | sed -E 's/.*\((.*)\)$/\1/; s/,//g'
}

# wait_for_text <out|err|any> <text> <seconds>: waits for a text on the shell's standard output, its
# standard error, or either.
wait_for_text() {
  local files=("$app_log.out" "$app_log.err") deadline=$((SECONDS + $(within "$3")))
  [[ $1 == any ]] || files=("$app_log.$1")
  while ((SECONDS < deadline)); do
    grep -qF -- "$2" "${files[@]}" && return 0
    alive || { grep -qF -- "$2" "${files[@]}"; return; }
    sleep 0.2
  done
  return 1
}

wait_for_line() {
  wait_for_text out "$@"
}

# page_shot <png>: a picture of the page alone, one pixel per CSS pixel.
page_shot() {
  if [[ $backend == x11 ]]; then
    # The window is the page: openbox draws the decoration outside it. Once the window is gone, import
    # would wait for a window to be clicked instead: never ask it then, and never let it wait.
    alive || return 1
    timeout 30 import -window "$window" "$1" 2>/dev/null
    return
  fi
  local shots="$work/shots" position geometry x y gx gy gw gh top
  mkdir -p "$shots"
  rm -f "$shots"/*.png
  (cd "$shots" && weston-screenshooter >/dev/null 2>&1)
  position=$(wayland_position)
  geometry=$(last_request set_window_geometry)
  [[ -n $position && -n $geometry ]] || return 1
  read -r x y <<<"$position"
  read -r gx gy gw gh <<<"$geometry"
  # The window's geometry (the surface without its shadow) holds GTK's title bar above the page. The bar
  # is light and the page dark from its first picture on, so the page begins at the first dark row.
  # The column scanned lies clear of the bar's rounded corner.
  top=$(convert "$shots"/*.png -crop "1x$gh+$((x + gx + 16))+$((y + gy))" +repage -colorspace gray txt:- |
    awk -F '[,:(]' 'NR > 1 && $4 < 64 { print $2; exit }')
  [[ -n $top ]] || return 1
  convert "$shots"/*.png -crop "${gw}x$((gh - top))+$((x + gx))+$((y + gy + top))" +repage "$1"
}

# mean_rgb <png> <box>: the mean colour of a box as three integers 0–255.
mean_rgb() {
  convert "$1" -crop "$2" +repage -format '%[fx:round(255*mean.r)] %[fx:round(255*mean.g)] %[fx:round(255*mean.b)]' info:
}

# room_drawn <png>: whether the page shows the room: pale aqua water (green and blue well above red),
# framed by the tub's warm white wall. The overlay alone, the loading card, the no-WebGL message and a
# black canvas are dark there.
room_drawn() {
  local r g b
  read -r r g b < <(mean_rgb "$1" "$WATER_BOX")
  water="$r,$g,$b"
  ((g > 150 && b > 150 && g - r >= 12 && b - r >= 12)) || return 1
  read -r r g b < <(mean_rgb "$1" "$TUB_BOX")
  tub="$r,$g,$b"
  ((r > 150 && g > 150 && b > 150 && r >= b))
}

# wait_for_room <name>: polls pictures of the page until the room is drawn; on failure the last one is
# kept beside the test's output as <name>-failure.png.
wait_for_room() {
  local limit
  limit=$(within "$ROOM_SECONDS")
  local deadline=$((SECONDS + limit)) start=$SECONDS water='none' tub='none'
  while ((SECONDS < deadline)); do
    if page_shot "$work/page.png" && room_drawn "$work/page.png"; then
      echo "room drawn after about $((SECONDS - start)) s (water $water, tub $tub)"
      return
    fi
    alive || fail "the shell ended before drawing the room"
    sleep 3
  done
  cp "$work/page.png" "$PWD/$1-failure.png" 2>/dev/null
  fail "no room within $limit s: water $water, tub $tub (last picture: $PWD/$1-failure.png)"
}

# only_quality_lines: the product's standard output holds its quality lines and nothing else.
only_quality_lines() {
  [[ -s $app_log.out ]] || fail "no quality line on standard output"
  local other
  other=$(awk -v prefix="$QUALITY_PREFIX" 'index($0, prefix) != 1' "$app_log.out" | head -n 3)
  [[ -z $other ]] || fail "standard output holds more than lines beginning '$QUALITY_PREFIX': $other"
}

inner_size() {
  xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}

resize_to() {
  xdotool windowsize "$window" "$1" "$2"
  sleep 1
  inner_size
}

# network_process_in_run: WebKit's network process runs in the run's session, so that its absence from the
# session once the shell has ended means that it ended. Called before a run is ended.
network_process_in_run() {
  run_processes | grep -q " $NETWORK_PROCESS\$" ||
    fail "no $NETWORK_PROCESS among the run's processes: $(run_processes | paste -sd ' ')"
}

# free_port: a loopback TCP port that nothing listens on at the moment.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# close_window: a normal close request, as the window's close button sends; expects exit status 0.
close_window() {
  network_process_in_run
  wmctrl -i -c "$window"
  expect_clean_exit "closing the window"
}

# expect_clean_exit <after what>: the shell ends within 60 s, with exit status 0, and leaves nothing behind.
# WebKit's processes block SIGTERM, so one left running would go on as an orphan, writing the page's
# storage while the next run starts on it: the network process, which writes it, must have ended when the
# shell ends (the shell waits for it), nothing may write the storage folder after that, and the rest of
# the run (the web process and its sandbox) ends soon after.
expect_clean_exit() {
  local limit
  limit=$(within 60)
  # wait returns as the shell ends, so that what is still running at that moment is seen; the sleep
  # bounds it. wait -n knows only a shell that is still running: one that ended already is asked for
  # its status by plain wait.
  sleep "$limit" &
  local sleeper=$! ended='' status=0 left ended_at
  if alive; then wait -n -p ended "$app_pid" "$sleeper" 2>/dev/null || status=$?; fi
  ended_at=$EPOCHREALTIME
  left=$(run_processes)
  kill "$sleeper" 2>/dev/null
  wait "$sleeper" 2>/dev/null
  if [[ $ended != "$app_pid" ]]; then
    alive && fail "the shell is still running $limit s after $1"
    status=0
    wait "$app_pid" || status=$?
  fi
  grep -q " $NETWORK_PROCESS\$" <<<"$left" &&
    fail "WebKit's network process was still running when the shell ended after $1, so the page's storage may not be written yet: $(paste -sd ' ' <<<"$left")"
  limit=$(within 60)
  local deadline=$((SECONDS + limit))
  while [[ -n $left ]] && ((SECONDS < deadline)); do
    sleep 0.2
    left=$(run_processes)
  done
  [[ -z $left ]] || fail "$limit s after the shell ended ($1), its run still has processes: $(paste -sd ' ' <<<"$left")"
  # An orphan that wrote and ended in the moment before the look above left its mark here.
  local written
  written=$(find "$work/data" -type f -newermt "@$ended_at" -printf '%P ' 2>/dev/null)
  [[ -z $written ]] || fail "written to the storage folder after the shell ended ($1): $written"
  app_pid=''
  [[ $status -eq 0 ]] || fail "exit status $status after $1 (expected 0)"
}

# end_wayland_run: weston's headless back-end offers no way to ask for a close (no seat, so no close
# button or key can be pressed, and nothing else sends xdg_toplevel.close), so the run is ended as a
# session ends it, with SIGTERM, which the shell takes as a close request: exit status 0 expected.
end_wayland_run() {
  network_process_in_run
  kill -TERM "$app_pid" 2>/dev/null
  expect_clean_exit "SIGTERM, a close request"
}

test_window() {
  start_x11
  launch "$product" product
  find_window
  local size
  size=$(inner_size)
  [[ $size == "$PAGE_SIZE" ]] || fail "inner size $size (expected $PAGE_SIZE)"
  # Run from the build folder, nothing is installed: the icon can only come from the executable.
  xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (' || fail "the window has no icon"
  wait_for_room window

  size=$(resize_to 200 300)
  [[ $size == "${MIN_WIDTH}x$MIN_HEIGHT" ]] || fail "shrinking to 200x300 gave $size (expected to stop at ${MIN_WIDTH}x$MIN_HEIGHT)"
  size=$(resize_to 420 900)
  [[ $size == 420x900 ]] || fail "resizing to portrait 420x900 gave $size"

  close_window
  only_quality_lines
  echo "PASS: window"
}

# page_report: the stand-in page's last report of its own size, as <width>x<height>.
page_report() {
  grep -o '\[fixture\] inner [0-9]*x[0-9]*' "$app_log.err" | tail -n 1 | sed 's/.* //'
}

test_wayland_window() {
  start_wayland
  # The stand-in page reports its own size; it runs in the same shell as the product.
  launch "$fixture" fixture
  wait_for_wayland_window
  wait_for_text err '[fixture] still at' 180 || fail "the stand-in page did not finish"
  local geometry min max gx gy gw gh
  [[ $(page_report) == "$PAGE_SIZE" ]] || fail "the page reports its size as '$(page_report)' (expected $PAGE_SIZE)"
  # Under Wayland GTK draws the title bar itself, inside the window's geometry; what the geometry holds
  # beyond the page is the decoration, and the minimum size must leave the page its own minimum.
  geometry=$(last_request set_window_geometry)
  read -r gx gy gw gh <<<"$geometry"
  local pw=${PAGE_SIZE%x*} ph=${PAGE_SIZE#*x}
  min=$(last_request set_min_size)
  max=$(last_request set_max_size)
  [[ $min == "$((MIN_WIDTH + gw - pw)) $((MIN_HEIGHT + gh - ph))" ]] ||
    fail "minimum size '$min' for a window of ${gw}x$gh around a ${pw}x$ph page (expected the page's minimum ${MIN_WIDTH}x$MIN_HEIGHT plus the decoration)"
  [[ $max == '0 0' ]] || fail "maximum size '$max' (expected none, 0 0)"
  echo "page $PAGE_SIZE in a window geometry of ${gw}x$gh, minimum size ${min/ /x}"
  end_wayland_run

  launch "$product" product
  wait_for_wayland_window
  wait_for_room wayland_window
  end_wayland_run
  only_quality_lines
  echo "PASS: wayland_window"
}

# web_process: the pid of the current run's web process, if it has one.
web_process() {
  local pids=("$app_pid") pid child
  while ((${#pids[@]} > 0)); do
    pid=${pids[0]}
    pids=("${pids[@]:1}")
    if [[ $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null) == *WebKitWebProcess* ]]; then
      echo "$pid"
      return
    fi
    # shellcheck disable=SC2013 # process ids, one word each
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do pids+=("$child"); done
  done
}

# web_tunables: the GLIBC_TUNABLES that the shell's web process started with, or "unset".
web_tunables() {
  local pid
  pid=$(web_process)
  [[ -n $pid ]] || { echo "no web process"; return; }
  # glibc ends each tunable in place with a NUL as it reads them, so the list comes in pieces.
  tr '\0' '\n' </proc/"$pid"/environ | awk '
    /^GLIBC_TUNABLES=/ { v = substr($0, 16); on = 1; next }
    on && /^glibc\.[a-z_.]+=/ { v = v ":" $0; next }
    { on = 0 }
    END { print (v == "" ? "unset" : v) }'
}

# web_feature_ranks: the GST_PLUGIN_FEATURE_RANK the web process started with, or "unset".
web_feature_ranks() {
  local pid
  pid=$(web_process)
  [[ -n $pid ]] || { echo "no web process"; return; }
  tr '\0' '\n' </proc/"$pid"/environ | awk '/^GST_PLUGIN_FEATURE_RANK=/ { v = substr($0, 25) } END { print (v == "" ? "unset" : v) }'
}

# machine_sound_output: whether this machine has a sound card to play on, a system-wide sound server or
# an ALSA set-up of its own, which the test cannot take away from the run.
machine_sound_output() {
  compgen -G '/dev/snd/pcmC*p' >/dev/null || [[ -e /run/pulse/native || -e /etc/asound.conf || -e $HOME/.asoundrc ]]
}

expect_err() {
  grep -qF -- "$1" "$app_log.err" || fail "missing on standard error: $1"
}

test_page() {
  start_x11
  local run
  # The shell tunes the web process's allocator unless the user tuned it: run 2 brings its own.
  local tunables=([1]='glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=16777216' [2]=glibc.malloc.arena_max=2)
  # Run 1 is started with WebKit's inspector variables set, as a user's environment may carry them: the
  # shell must open no socket on them (only the driver, starting the drivable build, gets one).
  local inspector http listening
  inspector=$(free_port) http=$(free_port)
  # Run 1 has no sound server to reach, as on a machine without one: the shell leaves GStreamer's ALSA
  # sinks out (where the machine has no card either), and ALSA prints nothing at the page's first sound.
  # Run 2 names a server: the sinks are the user's to choose.
  mkdir -p "$work/runtime"
  local ranks=([1]=alsasink:NONE,openalsink:NONE [2]=unset)
  machine_sound_output && ranks[1]=unset
  for run in 1 2; do
    if ((run == 1)); then
      launch "$fixture" "page$run" WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$http" \
        PULSE_SERVER= XDG_RUNTIME_DIR="$work/runtime"
    else
      launch "$fixture" "page$run" GLIBC_TUNABLES="${tunables[2]}" PULSE_SERVER="unix:$work/no-server"
    fi
    find_window
    wait_for_text any '[fixture] still at' 180 || fail "the stand-in page did not finish"
    if ((run == 1)); then
      listening=$(ss -ltnpH "( sport = :$inspector or sport = :$http )")
      [[ -z $listening ]] || fail "started with WEBKIT_INSPECTOR_SERVER set, the shell listens: $listening"
    fi
    [[ $(web_tunables) == "${tunables[run]}" ]] ||
      fail "run $run: the web process started with GLIBC_TUNABLES '$(web_tunables)' (expected '${tunables[run]}')"
    [[ $(web_feature_ranks) == "${ranks[run]}" ]] ||
      fail "run $run: the web process started with GST_PLUGIN_FEATURE_RANK '$(web_feature_ranks)' (expected '${ranks[run]}')"
    # The page's own lines are no output of the program: they belong on standard error.
    grep -qF '[fixture]' "$app_log.out" && fail "the page's own console lines reached standard output"
    expect_err '[fixture] module script ran'
    expect_err '[fixture] policy refused script-src'
    grep -qF '[fixture] inline script ran' "$app_log.out" "$app_log.err" && fail "the inline script ran despite the policy"
    expect_err '[fixture] fetch audio/jacuzzi-ambience.mp3 200 audio/mpeg 2385'
    expect_err '[fixture] fetch no/such/file.js 200 text/html; charset=utf-8'
    expect_err '[fixture] webgl2 yes'
    grep -qE '\[fixture\] audio decoded [0-9]+ Hz, context running' "$app_log.err" ||
      fail "the ambience did not decode, or audio did not start without a gesture"
    if [[ ${ranks[run]} != unset ]] && grep -q '^ALSA lib' "$app_log.err"; then
      fail "run $run: ALSA's lines on standard error with nowhere to play: $(grep -m 2 '^ALSA lib' "$app_log.err")"
    fi
    expect_err '[fixture] still at soakwell://app/index.html'
    [[ $(page_report) == "$PAGE_SIZE" ]] || fail "the page reports its size as '$(page_report)' (expected $PAGE_SIZE)"
    # Storage lives in the identifier's folder and survives the restart.
    expect_err "[fixture] launches $run"
    [[ -d $work/data/com.quillbrookworks.soakwell ]] || fail "no storage folder named by the application identifier"
    close_window
    # The page's quality line alone reaches standard output, as the line's whole text; its mark is dropped.
    [[ $(cat "$app_log.out") == '[SOAKWELL] quality level 9 (fixture)' ]] ||
      fail "standard output is not the page's quality line alone: $(head -n 5 "$app_log.out")"
    grep -qF '[SOAKWELL] mark fixture' "$app_log.err" && fail "the page's mark reached standard error"
  done
  echo "PASS: page"
}

# quality_lines: the quality lines of the current run, in order.
quality_lines() {
  grep -F -- "$QUALITY_PREFIX" "$app_log.out" || true
}

# read_button_marks: the bench build's rectangles of the QUALITY buttons, "<level> <x> <y> <w> <h>" per
# line, into $work/buttons.
read_button_marks() {
  wait_for_line '[SOAKWELL] mark quality uhigh ' "$ROOM_SECONDS" || fail "the bench build marked no QUALITY button"
  grep -qxF '[SOAKWELL] mark first frame' "$app_log.out" || fail "the button marks came without the first-frame mark"
  sed -n 's/^\[SOAKWELL\] mark quality \([a-z]*\) \([0-9]*\) \([0-9]*\) \([0-9]*\) \([0-9]*\)$/\1 \2 \3 \4 \5/p' \
    "$app_log.out" >"$work/buttons"
  local level
  for level in "${LEVELS[@]}"; do
    grep -q "^$level [0-9]* [0-9]* [1-9][0-9]* [1-9][0-9]*$" "$work/buttons" ||
      fail "no usable mark of the $level button: $(grep "mark quality $level" "$app_log.out")"
  done
}

# chip_marks <png>: the one level whose QUALITY button is drawn as chosen (gold), or a list of what is
# drawn so when that is not exactly one.
chip_marks() {
  local level x y w h r g b marked=()
  while read -r level x y w h; do
    # Inside the pill, clear of its rounded ends and border.
    read -r r g b < <(mean_rgb "$1" "$((w - 12))x$((h - 6))+$((x + 6))+$((y + 3))")
    ((r > 140 && r - b > 60)) && marked+=("$level")
  done <"$work/buttons"
  echo "${marked[*]:-none}"
}

# mirror_reflects <png>: whether the mirror shows the room instead of its black glass; its mean colour is
# left in $mirror.
mirror_reflects() {
  local r g b
  read -r r g b < <(mean_rgb "$1" "$MIRROR_BOX")
  mirror="$r,$g,$b"
  ((r + g + b > 90))
}

# expect_uhigh_shown <name>: the chip marks UHIGH and the mirror reflects. Polled: the frame-rate watch
# may lower the profile meanwhile, which rebuilds every shader before the next frame is shown.
expect_uhigh_shown() {
  local limit marked=''
  limit=$(within "$ROOM_SECONDS")
  local deadline=$((SECONDS + limit))
  mirror='unseen'
  while ((SECONDS < deadline)); do
    if page_shot "$work/page.png"; then
      marked=$(chip_marks "$work/page.png")
      [[ $marked == uhigh ]] && mirror_reflects "$work/page.png" && return
    fi
    alive || fail "the shell ended before showing UHIGH"
    sleep 3
  done
  cp "$work/page.png" "$PWD/$1-failure.png" 2>/dev/null
  fail "the QUALITY chip marks '$marked' (expected uhigh), mirror $mirror (last picture: $PWD/$1-failure.png)"
}

# restart_on_stored_uhigh <name>: starts the product on the storage left by the previous run and expects
# UHIGH applied first, marked on the chip and reflected in the mirror.
restart_on_stored_uhigh() {
  launch "$product" restart
  if [[ $backend == x11 ]]; then find_window; else wait_for_wayland_window; fi
  wait_for_line "$QUALITY_PREFIX" "$ROOM_SECONDS" || fail "no quality line after the restart"
  # The frame-rate watch may lower the profile afterwards on this slow display, so only the first line counts.
  local first
  first=$(quality_lines | head -n 1)
  [[ $first == "$PROFILE_TOP" ]] || fail "first quality line after the restart: '$first' (expected '$PROFILE_TOP')"
  wait_for_room "$1"
  expect_uhigh_shown "$1"
  echo "run 2: $(quality_lines | paste -sd '|'); chip marks uhigh, mirror $mirror"
}

# profile_line <level>: the quality line of the level's profile on this display (device pixel ratio 1).
profile_line() {
  case $1 in
    low) echo "$PROFILE_LOW" ;;
    medium) echo "$PROFILE_MEDIUM" ;;
    *) echo "$PROFILE_TOP" ;;
  esac
}

# press_level <level>: one press in the middle of the level's QUALITY button, as the bench build marked
# it, then waits for the quality line of the level's profile.
press_level() {
  local level x y w h before expected
  read -r level x y w h < <(grep "^$1 " "$work/buttons")
  expected=$(profile_line "$1")
  before=$(quality_lines | wc -l)
  # CSS pixels are window pixels at scale 1. The page takes the press between two frames, which may be
  # minutes apart under software GL.
  timeout "$(within 30)" xdotool mousemove --sync --window "$window" $((x + w / 2)) $((y + h / 2)) click 1 ||
    fail "xdotool could not press ${1^^}"
  local limit
  limit=$(within "$ROOM_SECONDS")
  local deadline=$((SECONDS + limit))
  until quality_lines | tail -n +"$((before + 1))" | grep -qxF -- "$expected"; do
    ((SECONDS < deadline)) || fail "pressing ${1^^} at $((x + w / 2)),$((y + h / 2)) applied no '$expected' within $limit s"
    alive || fail "the shell ended after the press on ${1^^}"
    sleep 0.1
  done
}

test_quality_restart() {
  require_bench
  start_x11
  # Run 1: the bench build on fresh storage, which marks where each QUALITY button is once the room is
  # drawn. It holds the profile to the level's own, so that the frame-rate watch does not rebuild every
  # shader while the press is awaited.
  launch "$bench" choose SOAKWELL_BENCH_QUERY=hold
  find_window
  read_button_marks
  local first
  first=$(quality_lines | head -n 1)
  [[ $first == "$PROFILE_MEDIUM" ]] || fail "first quality line on fresh storage: '$first' (expected '$PROFILE_MEDIUM')"
  press_level uhigh
  # The level is stored before its profile is applied, so the line says the choice is stored. How the
  # chip and the mirror show it is checked after the restart, where it proves what was stored.
  echo "run 1: $(quality_lines | paste -sd '|')"
  close_window

  # Run 2: the product on the same storage (the bench build shares the product's identifier).
  restart_on_stored_uhigh quality_restart
  close_window
  only_quality_lines
  echo "PASS: quality_restart"
}

# level_kept: each run presses a level whose profile differs from the one it started at and is ended at
# once, as soon as that profile's line is out: by the window manager's close request, or by SIGTERM or
# SIGHUP to the whole process group. WebKit writes the page's storage lazily, so this is a race, run twice
# each way; every next start must begin at the level pressed.
test_level_kept() {
  require_bench
  start_x11
  local steps=(low:HUP high:TERM medium:close low:TERM high:close medium:HUP) expected=$PROFILE_MEDIUM run=0 step level how first
  for step in "${steps[@]}"; do
    level=${step%:*} how=${step#*:}
    run=$((run + 1))
    # The watch is held, so that the only profile changes are the level's own.
    launch "$bench" "kept$run" SOAKWELL_BENCH_QUERY=hold
    find_window
    read_button_marks
    first=$(quality_lines | head -n 1)
    [[ $first == "$expected" ]] || fail "run $run began with '$first' (expected '$expected': the level run $((run - 1)) stored)"
    press_level "$level"
    network_process_in_run
    if [[ $how == close ]]; then
      wmctrl -i -c "$window"
      expect_clean_exit "a close request right after pressing ${level^^}"
    else
      # To the whole process group, as a session ending (TERM) or a terminal closing (HUP) sends it.
      kill -"$how" -- "-$app_pid"
      expect_clean_exit "SIG$how to the process group right after pressing ${level^^}"
    fi
    echo "run $run: began with '$first', pressed ${level^^}, ended by $how"
    expected=$(profile_line "$level")
  done
  launch "$product" kept-last
  find_window
  wait_for_line "$QUALITY_PREFIX" "$ROOM_SECONDS" || fail "no quality line in the last run"
  first=$(quality_lines | head -n 1)
  [[ $first == "$expected" ]] || fail "the last run began with '$first' (expected '$expected': the level run $run stored)"
  close_window
  echo "PASS: level_kept"
}

# wayland_stored_level: with no pointer to press the chip under weston's headless back-end, the bench
# build's level switch writes UHIGH to the storage folder; the product restarted on it must apply it
# first, mark it on the chip and show the mirror's reflection. What a press stores, and that it survives
# the end of the run, is level_kept's (X11).
test_wayland_stored_level() {
  require_bench
  start_wayland
  launch "$bench" store 'SOAKWELL_BENCH_QUERY=level=uhigh&hold'
  wait_for_wayland_window
  # The marks also say where the chip's buttons are, which the restart's check of the chip reads.
  read_button_marks
  local first
  first=$(quality_lines | head -n 1)
  [[ $first == "$PROFILE_TOP" ]] || fail "first quality line with UHIGH written: '$first' (expected '$PROFILE_TOP')"
  end_wayland_run

  restart_on_stored_uhigh wayland_stored_level
  end_wayland_run
  only_quality_lines
  echo "PASS: wayland_stored_level"
}

test_no_display() {
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    timeout 60 "$product" >"$work/out" 2>"$work/err" || status=$?
  [[ $status -ne 0 && $status -ne 124 ]] || fail "exit status $status without a display (expected a failure status)"
  grep -q '^error while running SOAKWELL' "$work/err" || fail "standard error was: $(cat "$work/err")"
  echo "PASS: no_display (status $status: $(head -n 1 "$work/err"))"
}

case $which_test in
  window) test_window ;;
  wayland_window) test_wayland_window ;;
  page) test_page ;;
  quality_restart) test_quality_restart ;;
  level_kept) test_level_kept ;;
  wayland_stored_level) test_wayland_stored_level ;;
  no_display) test_no_display ;;
  *) fail "unknown test $which_test" ;;
esac
