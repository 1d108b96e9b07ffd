#!/usr/bin/env bash
# Launch of two builds of the product side by side, under Xvfb with software GL, fresh storage on
# every run (so both start at their default level): the figures of bench/launch.sh for build A and
# build B, and B's over A's.
#   bench/launch-compare.sh [runs] <build-dir-A> <build-dir-B>   (default 5 runs; each dir holds soakwell-bench)
#
# Each build first runs once to fill a Mesa shader cache of its own (not counted). Then <runs> rounds,
# each of four launches in turn, so both builds see the same load: A and B each with an empty cache
# (a scratch one per launch: every user's first launch), then A and B each with its filled cache.
# Every launch prints its figures (ms after the launch: shown, overlay, progress, drawn, still; see
# bench/launch.sh) and the load average; the summary gives each build's medians and B/A.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/launch.sh
source "$repo/bench/launch.sh"

if [[ $# -eq 3 ]]; then
  runs=$1
  shift
else
  runs=5
fi
[[ $# -eq 2 ]] || { echo "usage: bench/launch-compare.sh [runs] <build-dir-A> <build-dir-B>" >&2; exit 1; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "launch-compare: runs must be a whole number, at least 1" >&2; exit 1; }
for dir in "$1" "$2"; do
  [[ -d $dir ]] || { echo "launch-compare: no build directory $dir" >&2; exit 1; }
done
declare -A exe_of=([A]=$(cd "$1" && pwd)/soakwell-bench [B]=$(cd "$2" && pwd)/soakwell-bench)
readonly BUILDS=(A B)
readonly FIGURES=(shown overlay progress drawn still)

start_screen launch-compare "${exe_of[A]}" "${exe_of[B]}"
echo "A: ${exe_of[A]}"
echo "B: ${exe_of[B]}"
echo "load average at start: $(load_average)"
echo "ms after launch; window 1280x800 on Xvfb, llvmpipe; screen grabbed $GRAB_RATE times a second; $runs rounds"
for build in "${BUILDS[@]}"; do
  run_once "$build" "${exe_of[$build]}" "$work/cache-$build" "cache fill"
  echo "         (Mesa's shader cache of $build after it: $(du -sh "$work/cache-$build/mesa_shader_cache" | cut -f1))"
done
for ((run = 1; run <= runs; run++)); do
  for build in "${BUILDS[@]}"; do
    run_once "$build" "${exe_of[$build]}" "$work/cache-empty-$build-$run" "cache empty"
    rm -rf "$work/cache-empty-$build-$run"
  done
  for build in "${BUILDS[@]}"; do
    run_once "$build" "${exe_of[$build]}" "$work/cache-$build" "cache filled"
  done
done

echo
echo "medians of $runs runs (ms after launch), and B/A"
printf '%-20s' ''
printf ' %8s' "${FIGURES[@]}"
echo
for condition in 'cache empty' 'cache filled'; do
  declare -A med=()
  for build in "${BUILDS[@]}"; do
    printf '%-20s' "$build, $condition"
    for column in 3 4 5 6 7; do
      med[$build$column]=$(median_of "$work/results" "$condition" "$build" "$column")
      printf ' %8s' "${med[$build$column]}"
    done
    echo
  done
  printf '%-20s' "B/A, $condition"
  for column in 3 4 5 6 7; do
    awk -v a="${med[A$column]}" -v b="${med[B$column]}" \
      'BEGIN { if (a == "n/a" || b == "n/a" || a == 0) printf " %8s", "n/a"; else printf " %8.2f", b / a }'
  done
  echo
  unset med
done
echo "load average at end: $(load_average)"
