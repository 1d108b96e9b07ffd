#!/usr/bin/env bash
# Memory of the whole running program after it has run for a while under Xvfb with software GL:
# the shell and every process it started (WebKitWebProcess, WebKitNetworkProcess, a GPU process if
# any, and helpers), each with its PSS (proportional set size: shared pages split between their users,
# so the sum counts each page once) from /proc/<pid>/smaps_rollup, and its RSS. Xvfb is not counted.
#   bench/memory.sh [executable] [seconds]   (default build/shell/soakwell, 60 s)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=${1:-$repo/build/shell/soakwell}
seconds=${2:-60}
bench_name=memory
# shellcheck source=bench/xvfb.sh
source "$repo/bench/xvfb.sh"

# Fresh storage: the default quality level, as on a first start.
XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 \
  "$exe" >"$work/out" 2>/dev/null &
app_pid=$!
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
sleep "$seconds"
kill -0 "$app_pid" 2>/dev/null || { echo "memory: the shell ended early" >&2; exit 1; }

# The shell and all its descendants.
descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

total_pss=0
total_rss=0
printf '%8s  %-28s %10s %10s\n' pid process 'PSS kB' 'RSS kB'
for pid in $(descendants "$app_pid"); do
  [[ -r /proc/$pid/smaps_rollup ]] || continue
  name=$(tr '\0' ' ' </proc/"$pid"/cmdline | awk '{ n = split($1, p, "/"); print p[n] }')
  pss=$(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup)
  rss=$(awk '/^Rss:/ { print $2 }' /proc/"$pid"/smaps_rollup)
  printf '%8d  %-28s %10d %10d\n' "$pid" "${name:-?}" "$pss" "$rss"
  total_pss=$((total_pss + pss))
  total_rss=$((total_rss + rss))
done
printf '%8s  %-28s %10d %10d\n' '' "all, after ${seconds} s" "$total_pss" "$total_rss"
printf 'PSS %.1f MiB, RSS %.1f MiB (RSS counts shared pages once per process)\n' \
  "$(echo "$total_pss / 1024" | bc -l)" "$(echo "$total_rss / 1024" | bc -l)"
grep -F '[SOAKWELL] quality level' "$work/out" | sed 's/^/shell said: /' || true
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
