#!/usr/bin/env bash
# Time from launching the shell to the page's first drawn frame (its "[SOAKWELL] first frame" console
# line on standard output), under Xvfb with software GL. Prints each run and the median.
#   bench/launch.sh [executable] [runs]   (default build/shell/soakwell, 5 runs)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=${1:-$repo/build/shell/soakwell}
runs=${2:-5}
readonly MARKER='[SOAKWELL] first frame'
readonly TIMEOUT_S=120
bench_name=launch
# shellcheck source=bench/xvfb.sh
source "$repo/bench/xvfb.sh"

times=()
for ((run = 1; run <= runs; run++)); do
  : >"$work/out"
  start=$(date +%s%N)
  # Storage in a scratch folder, kept across runs as a user's would be.
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 \
    "$exe" >"$work/out" 2>/dev/null &
  app_pid=$!
  end=''
  while [[ -z $end ]]; do
    if grep -qF -- "$MARKER" "$work/out"; then
      end=$(date +%s%N)
    elif ! kill -0 "$app_pid" 2>/dev/null; then
      echo "launch: run $run: the shell ended without drawing a frame" >&2; exit 1
    elif (($(date +%s%N) - start > TIMEOUT_S * 1000000000)); then
      echo "launch: run $run: no '$MARKER' line within $TIMEOUT_S s" >&2; exit 1
    else
      sleep 0.01
    fi
  done
  ms=$(((end - start) / 1000000))
  times+=("$ms")
  printf 'run %d: %d ms\n' "$run" "$ms"
  kill "$app_pid" && wait "$app_pid" 2>/dev/null || true
  app_pid=''
done

median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }')
echo "launch to first frame, median of $runs: $median ms"
