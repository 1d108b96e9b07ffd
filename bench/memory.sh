#!/usr/bin/env bash
# Memory of the whole running program beside the floor (the same shell over a one-cube three.js page),
# under Xvfb with software GL. Each variant first runs once to fill a Mesa shader cache of its own and
# to leave the storage a first run leaves (for the product: its level); those figures are printed and
# not counted. Then, 3 times, alternating: the product on
# fresh storage ("first start", so its default level), the product on the storage of its first run
# ("next start", as a user's second launch), and the floor; all with the cache filled. Each run waits
# <seconds> after the launch, then reads every process of the program: the shell and all it started
# (WebKitWebProcess, WebKitNetworkProcess, sandbox helpers), each with its PSS (proportional set size:
# shared pages split between their users, so the sum counts each page once) from
# /proc/<pid>/smaps_rollup, and its RSS. Xvfb is not counted. The summary gives the median of the whole
# program's PSS per case and its difference from the floor.
#   bench/memory.sh [seconds] [build-dir]   (default 60 s, build/shell)
# GTK's renderer and the web process's allocator tuning are the shell's own choice unless GSK_RENDERER
# or GLIBC_TUNABLES is set in the environment.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build=${2:-$repo/build/shell}
product=$build/soakwell
floor=$build/soakwell-floor
exes=("$product" "$floor")
bench_name=memory
readonly RUNS=3
# shellcheck source=bench/xvfb.sh
source "$repo/bench/xvfb.sh"

# measure <case> <executable> <run> <storage-from|fresh>: one run with the case's variant's shader cache;
# prints the table of processes and appends "<case> <shell PSS> <whole PSS>" (kB) to the results.
measure() {
  local case=$1 exe=$2 run=$3 storage=$4 dir="$work/$1-$3"
  mkdir -p "$dir"
  [[ $storage != fresh ]] && cp -r "$storage" "$dir/data"
  # shellcheck disable=SC2046
  launch_app "$exe" "$dir" $(shader_cache "$work/cache-${case%%-*}")
  sleep "$seconds"
  kill -0 "$app_pid" 2>/dev/null || { echo "memory: the $case ended early:" >&2; tail -n 20 "$dir/err" >&2; exit 1; }
  local pid name pss rss shell_pss='' total_pss=0 total_rss=0
  echo "$case, run $run, after $seconds s (load $(load_average)):"
  printf '  %8s  %-24s %10s %10s\n' pid process 'PSS kB' 'RSS kB'
  for pid in $(descendants "$app_pid"); do
    [[ -r /proc/$pid/smaps_rollup ]] || continue
    name=$(tr '\0' ' ' </proc/"$pid"/cmdline | awk '{ n = split($1, p, "/"); print p[n] }')
    pss=$(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup)
    rss=$(awk '/^Rss:/ { print $2 }' /proc/"$pid"/smaps_rollup)
    printf '  %8d  %-24s %10d %10d\n' "$pid" "${name:-?}" "$pss" "$rss"
    [[ -z $shell_pss ]] && shell_pss=$pss
    total_pss=$((total_pss + pss))
    total_rss=$((total_rss + rss))
  done
  printf '  %8s  %-24s %10d %10d\n' '' 'all' "$total_pss" "$total_rss"
  sed 's/^[0-9]* /  shell said: /' "$dir/out"
  echo "$case $shell_pss $total_pss" >>"$work/results"
  stop_app
}

mib() { awk -v k="$1" 'BEGIN { if (k == "n/a") print k; else printf "%.1f MiB", k / 1024 }'; }
median_of() { awk -v v="$1" -v k="$2" '$1 == v { print $k }' "$work/results" | median; }

echo "load average at start: $(load_average)"
echo "GSK_RENDERER: ${GSK_RENDERER:-not set, the shell chooses}; GLIBC_TUNABLES: ${GLIBC_TUNABLES:-not set, the shell chooses}"
echo "filling each variant's shader cache (not counted):"
measure product-fill "$product" 0 fresh
measure floor-fill "$floor" 0 fresh
for ((run = 1; run <= RUNS; run++)); do
  measure product-first "$product" "$run" fresh
  measure product-next "$product" "$run" "$work/product-fill-0/data"
  measure floor "$floor" "$run" fresh
done

echo
echo "median of $RUNS runs, PSS after $seconds s, shader cache filled:"
printf '  %-14s %14s %14s %14s\n' '' 'shell process' 'whole program' 'over the floor'
whole_floor=$(median_of floor 3)
for case in product-first product-next floor; do
  shell=$(median_of "$case" 2)
  whole=$(median_of "$case" 3)
  printf '  %-14s %14s %14s %14s\n' "$case" "$(mib "$shell")" "$(mib "$whole")" "$(mib $((whole - whole_floor)))"
done
echo "load average at end: $(load_average)"
