# Sourced by the shell benches: checks the executable and Xvfb, starts a private Xvfb screen large
# enough for the 1280×800 window, and cleans up (the app, Xvfb, the scratch folder) on exit.
# Expects: exe, bench_name. Provides: work (scratch folder), app_pid (set it when the app starts).
[[ -x $exe ]] || { echo "$bench_name: build the shell first (scripts/build.sh)" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "$bench_name: Xvfb is not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=''
app_pid=''
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  # The web process may still be writing Mesa's shader cache for a moment after the shell has gone.
  for ((i = 0; i < 20; i++)); do rm -rf "$work" 2>/dev/null && break; sleep 0.25; done
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY
