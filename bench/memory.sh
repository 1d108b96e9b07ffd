#!/usr/bin/env bash
# Memory of the whole running program beside the floor (the same shell over a one-cube three.js page),
# under Xvfb with software GL, fresh storage (so the product runs at its default level). Each run
# waits <seconds> after the launch, then reads every process of the program: the shell and all it
# started (WebKitWebProcess, WebKitNetworkProcess, sandbox helpers), each with its PSS (proportional set
# size: shared pages split between their users, so the sum counts each page once) from
# /proc/<pid>/smaps_rollup, and its RSS. Xvfb is not counted. The product and the floor alternate, 3 runs
# each; the summary gives the median of the whole program's PSS per variant and their difference.
#   bench/memory.sh [seconds] [build-dir]   (default 60 s, build/shell)
# GTK's renderer is the shell's own choice unless GSK_RENDERER is set in the environment.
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

# measure <variant> <executable> <run>: one run; prints the table of processes and appends
# "<variant> <shell PSS> <whole PSS>" (kB) to the results.
measure() {
  local variant=$1 exe=$2 run=$3 dir="$work/$1-$3"
  launch_app "$exe" "$dir"
  sleep "$seconds"
  kill -0 "$app_pid" 2>/dev/null || { echo "memory: the $variant ended early:" >&2; tail -n 20 "$dir/err" >&2; exit 1; }
  local pid name pss rss shell_pss='' total_pss=0 total_rss=0
  echo "$variant, run $run, after $seconds s (load $(load_average)):"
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
  echo "$variant $shell_pss $total_pss" >>"$work/results"
  stop_app
}

mib() { awk -v k="$1" 'BEGIN { if (k == "n/a") print k; else printf "%.1f MiB", k / 1024 }'; }
median_of() { awk -v v="$1" -v k="$2" '$1 == v { print $k }' "$work/results" | median; }

echo "load average at start: $(load_average)"
echo "GSK_RENDERER: ${GSK_RENDERER:-not set, the shell chooses}"
for ((run = 1; run <= RUNS; run++)); do
  measure product "$product" "$run"
  measure floor "$floor" "$run"
done

echo
echo "median of $RUNS runs, PSS after $seconds s:"
printf '  %-10s %14s %14s\n' '' 'shell process' 'whole program'
for variant in product floor; do
  declare "shell_${variant}=$(median_of "$variant" 2)" "whole_${variant}=$(median_of "$variant" 3)"
done
# shellcheck disable=SC2154
printf '  %-10s %14s %14s\n' product "$(mib "$shell_product")" "$(mib "$whole_product")" \
  floor "$(mib "$shell_floor")" "$(mib "$whole_floor")" \
  difference "$(mib $((shell_product - shell_floor)))" "$(mib $((whole_product - whole_floor)))"
echo "load average at end: $(load_average)"
