#!/usr/bin/env bash
# Memory of the whole running program over a long soak: the product under Xvfb with software GL and
# fresh storage, its PSS (every process it started, as in memory.sh) read once a minute, and the
# growth from the first reading (at 60 s) to the last. A first run of 60 s (not counted) fills the
# Mesa shader cache the soak then starts with, as memory.sh does.
#   bench/memory-soak.sh [minutes] [build-dir]   (default 10 minutes, build/shell)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${1:-10}
build=${2:-$repo/build/shell}
product=$build/soakwell
exes=("$product")
bench_name=memory-soak
# shellcheck source=bench/xvfb.sh
source "$repo/bench/xvfb.sh"

# whole_pss: the PSS of the shell and every process it started, in kB.
whole_pss() {
  local pid total=0
  for pid in $(descendants "$app_pid"); do
    [[ -r /proc/$pid/smaps_rollup ]] || continue
    total=$((total + $(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup)))
  done
  echo "$total"
}

echo "load average at start: $(load_average)"
# shellcheck disable=SC2046
launch_app "$product" "$work/fill" $(shader_cache "$work/cache")
sleep 60
stop_app
# shellcheck disable=SC2046
launch_app "$product" "$work/run" $(shader_cache "$work/cache")
first=''
for ((minute = 1; minute <= minutes; minute++)); do
  sleep 60
  kill -0 "$app_pid" 2>/dev/null || { echo "memory-soak: the product ended early:" >&2; tail -n 20 "$work/run/err" >&2; exit 1; }
  pss=$(whole_pss)
  first=${first:-$pss}
  awk -v m="$minute" -v k="$pss" -v f="$first" -v load="$(load_average)" \
    'BEGIN { printf "after %2d min: %7.1f MiB  (%+.1f%% from the first minute)  load %s\n", m, k / 1024, 100 * (k - f) / f, load }'
done
sed 's/^[0-9]* /shell said: /' "$work/run/out"
echo "load average at end: $(load_average)"
