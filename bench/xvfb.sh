# Sourced by the shell benches: checks the executables, starts a private Xvfb screen large
# enough for the 1280×800 window (black root, no window manager, so the window sits at 0,0 undecorated),
# and cleans up (the app, its helpers, Xvfb, the scratch folder) on exit.
# Expects: bench_name, and the executables to check in exes. Provides: work (scratch folder), the
# helpers below, and app_pid (set by launch_app).
[[ -n ${exes[*]:-} ]] || { echo "$bench_name: no executable given" >&2; exit 1; }
for exe_path in "${exes[@]}"; do
  [[ -x $exe_path ]] || { echo "$bench_name: $exe_path is missing: build the shell first (scripts/build.sh)" >&2; exit 1; }
done
# Displays and process trees come from the tests' own support modules (tests/support).
support_cli="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/support/cli.mjs"

readonly WINDOW_TITLE='SOAKWELL — Soak Oversight Trainer'
readonly FIRST_FRAME_MARK='[SOAKWELL] mark first frame'
readonly PROGRESS_MARK='[SOAKWELL] mark progress '
readonly QUALITY_LINE='[SOAKWELL] quality level '

work=$(mktemp -d)
display_pid=''
app_pid=''
cleanup() {
  stop_app
  # The display's keeper ends Xvfb and waits until it has gone.
  [[ -n $display_pid ]] && kill "$display_pid" 2>/dev/null && wait "$display_pid" 2>/dev/null
  # The web process may still be writing Mesa's shader cache for a moment after the shell has gone.
  for ((i = 0; i < 20; i++)); do rm -rf "$work" 2>/dev/null && break; sleep 0.25; done
}
trap cleanup EXIT

node "$support_cli" x11 --size 1600x1200 --black-root --no-window-manager >"$work/display" 2>"$work/display.err" &
display_pid=$!
for ((i = 0; i < 600; i++)); do
  [[ -s $work/display ]] && break
  kill -0 "$display_pid" 2>/dev/null || { echo "$bench_name: no display: $(cat "$work/display.err")" >&2; exit 1; }
  sleep 0.1
done
[[ -s $work/display ]] || { echo "$bench_name: Xvfb did not start within 60 s" >&2; exit 1; }
export DISPLAY=$(head -n 1 "$work/display")
unset WAYLAND_DISPLAY

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# now_ms: wall-clock milliseconds, the time base of every figure (ffmpeg's grabs carry the same clock).
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# Each line of the shell's standard output, prefixed with its arrival time in milliseconds.
stamp_lines() {
  local line t
  while IFS= read -r line; do
    t=${EPOCHREALTIME/./}
    printf '%d %s\n' $((t / 1000)) "$line"
  done
}

# launch_app <executable> <run-dir> [VAR=value…]: starts the shell with fresh storage under <run-dir>,
# software GL, X11; its standard output, time-stamped, goes to <run-dir>/out (through a FIFO, so that the
# stamping loop is the bench's child, not one of the program's processes). Sets app_pid and app_started
# (ms).
launch_app() {
  local exe=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  mkfifo "$dir/stdout"
  : >"$dir/out"
  stamp_lines <"$dir/stdout" >>"$dir/out" &
  app_started=$(now_ms)
  env XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 "$@" \
    "$exe" >"$dir/stdout" 2>"$dir/err" &
  app_pid=$!
}

# stop_app: ends the shell and waits (up to 10 s) for its web processes to go, which may still be
# writing Mesa's shader cache.
stop_app() {
  [[ -n $app_pid ]] || return 0
  local pids i
  pids=$(descendants "$app_pid")
  kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  app_pid=''
  for ((i = 0; i < 100; i++)); do
    # shellcheck disable=SC2086
    kill -0 $pids 2>/dev/null || return 0
    sleep 0.1
  done
  return 0
}

# shader_cache <folder>: makes <folder> ready to be a run's XDG_CACHE_HOME and MESA_SHADER_CACHE_DIR and
# prints those two assignments for launch_app. WebKit's sandbox lets the web process write Mesa's
# shader cache only at $XDG_CACHE_HOME/mesa_shader_cache, and only when that folder exists at launch
# (MESA_SHADER_CACHE_DIR alone does not reach it). WebKit's own caches there are removed, so that only
# Mesa's is kept from one run to the next.
shader_cache() {
  mkdir -p "$1/mesa_shader_cache"
  rm -rf "${1:?}/com.quillbrookworks.soakwell"
  echo "XDG_CACHE_HOME=$1 MESA_SHADER_CACHE_DIR=$1"
}

# The shell and all its descendants (web process, network process, sandbox helpers).
descendants() { node "$support_cli" tree "$1"; }

# mark_ms <run-dir> <text>: the time of the first output line beginning with <text>, or nothing.
mark_ms() {
  awk -v text="$2" 'index(substr($0, index($0, " ") + 1), text) == 1 { print $1; exit }' "$1/out"
}

# wait_for_mark <run-dir> <text> <seconds>: 0 once the line is there, 1 if the shell ends or time runs out.
wait_for_mark() {
  local deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    [[ -n $(mark_ms "$1" "$2") ]] && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# window_id: the visible window with exactly the product's title, or nothing.
window_id() { xdotool search --onlyvisible --name "^${WINDOW_TITLE}\$" 2>/dev/null | head -n 1; }

# median of the numbers on standard input ("n/a" when there are none).
median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
