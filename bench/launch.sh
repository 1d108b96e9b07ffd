#!/usr/bin/env bash
# Launch of the product beside the floor (a one-cube three.js page in the same shell), under Xvfb with
# software GL, fresh storage on every run (so the product starts at its default level) except "next
# start".
#   bench/launch.sh [runs] [build-dir]   (default 5 runs, build/shell)
#
# Each variant runs once to fill a Mesa shader cache of its own (discarded); the product's run lasts
# until the frame-rate watch has judged (or WATCH_S), and leaves its storage. Then <runs> times with
# that cache filled (the runs alternate, so all see the same load): the product on fresh storage, the
# product on the storage its first run left ("next start", a user's second launch: its stored level
# only, the frame-rate watch starts afresh), and the floor; then each variant once with an empty cache. Times are
# milliseconds after the launch:
#   shown      the window is mapped and visible (xdotool, polled every 20 ms)
#   overlay    the first screen grab on which the overlay's brand name and VICTORY button are painted
#              (each area holds more than one flat colour); n/a for the floor, which has no overlay
#   progress   the page's first "[SOAKWELL] mark progress" line; n/a for the floor
#   drawn      the page's "[SOAKWELL] mark first frame" line: the room (the cube) has been presented
#   still      the longest time between the window shown and the first frame in which the screen
#              did not change (grabs of the whole window GRAB_RATE times a second, compared by hash)
# The product runs as soakwell-bench, the product with its marks passed to standard output.
# bench/launch-compare.sh sources this file for its functions: only run directly does it start Xvfb
# and measure.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

readonly TIMEOUT_S=600
readonly GRAB_RATE=10
readonly GRAB_AFTER_MS=500
# How long the product's first run may wait, after its first frame, for the frame-rate watch to judge.
readonly WATCH_S=60
# Areas of the overlay at 1280×800, as ffmpeg crops (width:height:x:y): the brand name in the header
# and the middle of the VICTORY button. Before the overlay is painted each shows the flat background.
readonly HEADER_AREA=100:16:64:17
readonly VICTORY_AREA=120:24:580:739
# Spread of luma within an area from which it counts as painted: text on its background spreads over
# 100 or more, the page's background and its faint vignette over a few steps.
readonly PAINTED_SPREAD=48

# grab_start <run-dir>: grabs the window's area (the window sits at 0,0) into <run-dir>: frames.txt, one
# hash per grab with its wall-clock time in ms; header.txt and victory.txt, the luma range per grab.
grab_start() {
  local dir=$1
  mkdir -p "$dir"
  ffmpeg -nostdin -loglevel error -copyts -f x11grab -framerate "$GRAB_RATE" -video_size 1280x800 -i "$DISPLAY+0,0" \
    -filter_complex "[0:v]split=3[full][h][v];[h]crop=$HEADER_AREA,signalstats,metadata=mode=print:file=$dir/header.txt,nullsink;[v]crop=$VICTORY_AREA,signalstats,metadata=mode=print:file=$dir/victory.txt,nullsink" \
    -map '[full]' -fps_mode passthrough -enc_time_base 1/1000 -flush_packets 1 -f framemd5 "$dir/frames.txt" 2>"$dir/grab.err" &
  grab_pid=$!
  local i
  for ((i = 0; i < 300; i++)); do
    grep -q '^0,' "$dir/frames.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "launch: ffmpeg grabs nothing from $DISPLAY: $(cat "$dir/grab.err")" >&2
  exit 1
}

grab_stop() {
  kill -INT "$grab_pid" 2>/dev/null && wait "$grab_pid" 2>/dev/null || true
  grab_pid=''
  return 0
}

# painted_ms <run-dir> <from-ms>: the time of the first grab from <from-ms> on where both overlay areas
# are painted, or nothing.
painted_ms() {
  awk -v from="$2" -v spread="$PAINTED_SPREAD" '
    FNR == 1 { file++ }
    /^frame:/ { split($2, p, ":"); n = $1; sub("frame:", "", n); at[n] = int(p[2] / 1000); next }
    /YMIN=/ { sub(/.*=/, ""); low[file, n] = $0; next }
    /YMAX=/ { sub(/.*=/, ""); high[file, n] = $0; if (n + 0 > last) last = n + 0; next }
    END {
      for (i = 0; i <= last; i++) {
        if (at[i] >= from && high[1, i] - low[1, i] >= spread && high[2, i] - low[2, i] >= spread) { printf "%.0f\n", at[i]; exit }
      }
    }' "$1/header.txt" "$1/victory.txt"
}

# still_ms <run-dir> <from-ms> <to-ms>: the longest run of identical grabs within [from, to].
still_ms() {
  awk -F', *' -v from="$2" -v to="$3" '
    /^#/ { next }
    {
      t = $3 + 0; h = $6
      if (h != hash) { if (hash != "") close_run(t); hash = h; start = t }
    }
    function close_run(t,  a, b) { a = start < from ? from : start; b = t > to ? to : t; if (b - a > best) best = b - a }
    END { close_run(to); print best + 0 }' "$1/frames.txt"
}

after() { [[ -n $1 ]] && echo $(($1 - app_started)) || echo n/a; }

# is_product <executable>: the product paints an overlay and has a frame-rate watch; the floor neither.
is_product() { [[ ${1##*/} == soakwell-bench ]]; }

# start_screen <bench-name> <executable>…: checks the executables and tools, starts Xvfb (bench/xvfb.sh)
# and the clean-up of the grabber with it.
start_screen() {
  bench_name=$1
  shift
  exes=("$@")
  # shellcheck source=bench/xvfb.sh
  source "$repo/bench/xvfb.sh"
  local tool
  for tool in ffmpeg xdotool; do
    command -v "$tool" >/dev/null || { echo "$bench_name: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
  done
  run_count=0
  grab_pid=''
  trap 'grab_stop; cleanup' EXIT
}

# run_once <variant> <executable> <cache-folder> <label> [storage]: one launch with Mesa's shader cache
# in <cache-folder> (see shader_cache) and a copy of <storage> (fresh without); prints its figures and
# appends them to the results. The product's warm-up waits for the watch and keeps its storage.
run_once() {
  local variant=$1 exe=$2 cache=$3 label=$4 storage=${5:-}
  local dir="$work/run-$((++run_count))"
  local watched=false
  is_product "$exe" && [[ $label == warm-up ]] && watched=true
  mkdir -p "$dir"
  [[ -n $storage ]] && cp -r "$storage" "$dir/data"
  grab_start "$dir"
  # shellcheck disable=SC2046
  launch_app "$exe" "$dir" $(shader_cache "$cache")
  local shown_at=''
  while [[ -z $shown_at ]]; do
    [[ -n $(window_id) ]] && shown_at=$(now_ms) && break
    kill -0 "$app_pid" 2>/dev/null || { echo "launch: $variant ended before showing its window" >&2; exit 1; }
    sleep 0.02
  done
  if ! wait_for_mark "$dir" "$FIRST_FRAME_MARK" "$TIMEOUT_S"; then
    kill -0 "$app_pid" 2>/dev/null || { echo "launch: $variant ended early:" >&2; tail -n 20 "$dir/err" >&2; exit 1; }
    echo "launch: $variant: no '$FIRST_FRAME_MARK' within $TIMEOUT_S s" >&2
  fi
  sleep "0.$GRAB_AFTER_MS"
  grab_stop
  if $watched; then
    local deadline=$((SECONDS + WATCH_S))
    while (($(grep -cF "$QUALITY_LINE" "$dir/out") < 2 && SECONDS < deadline)); do sleep 0.5; done
  fi
  stop_app
  local drawn_at progress_at overlay_at=''
  # Without the mark the still periods are counted up to the end of the grabs.
  drawn_at=$(mark_ms "$dir" "$FIRST_FRAME_MARK")
  local still_to=${drawn_at:-$(now_ms)}
  progress_at=$(mark_ms "$dir" "$PROGRESS_MARK")
  is_product "$exe" && overlay_at=$(painted_ms "$dir" "$shown_at")
  local figures
  figures="$(after "$shown_at") $(after "$overlay_at") $(after "$progress_at") $(after "$drawn_at") $(still_ms "$dir" "$shown_at" "$still_to")"
  # shellcheck disable=SC2086
  printf '%-8s %-14s shown %6s  overlay %6s  progress %6s  drawn %6s  still %6s   load %s\n' "$variant" "$label" \
    $figures "$(load_average)"
  echo "$label $variant $figures" >>"$work/results"
  if $watched; then
    mv "$dir/data" "$work/storage-product"
    echo "         (the product's quality lines: $(grep -F "$QUALITY_LINE" "$dir/out" | sed 's/^[0-9]* \[SOAKWELL\] //' | paste -sd '|'))"
  fi
  rm -rf "$dir"
}

# median_of <results> <label> <variant> <column>: the median of one figure (3 shown … 7 still) over the
# runs with that label and variant.
median_of() {
  awk -v c="$2" -v v="$3" -v k="$4" '
    { split($0, f, " "); if (f[1] " " f[2] == c && f[3] == v && f[k + 1] != "n/a") print f[k + 1] }' "$1" | median
}

launch_main() {
  local runs=${1:-5} build=${2:-$repo/build/shell}
  local product=$build/soakwell-bench floor=$build/soakwell-floor
  start_screen launch "$product" "$floor"
  echo "load average at start: $(load_average)"
  echo "ms after launch; window 1280x800 on Xvfb, llvmpipe; screen grabbed $GRAB_RATE times a second"
  for variant in product floor; do
    exe=$product
    [[ $variant == floor ]] && exe=$floor
    run_once "$variant" "$exe" "$work/cache-$variant" warm-up
    echo "         (Mesa's shader cache of the $variant after it: $(du -sh "$work/cache-$variant/mesa_shader_cache" | cut -f1))"
  done
  for ((run = 1; run <= runs; run++)); do
    run_once product "$product" "$work/cache-product" "cache filled"
    run_once product "$product" "$work/cache-product" "next start" "$work/storage-product"
    run_once floor "$floor" "$work/cache-floor" "cache filled"
  done
  run_once product "$product" "$work/cache-empty-product" "cache empty"
  run_once floor "$floor" "$work/cache-empty-floor" "cache empty"

  # Summary: medians of the filled-cache runs, the empty-cache run, and room over floor.
  echo
  printf '%-26s %8s %8s %8s %8s %8s\n' '' shown overlay progress drawn still
  for condition in 'cache filled' 'next start' 'cache empty'; do
    for variant in product floor; do
      # The floor keeps nothing in storage: its next start is its start with the cache filled.
      if [[ $condition == 'next start' && $variant == floor ]]; then from='cache filled'; else from=$condition; fi
      row=()
      for column in 3 4 5 6 7; do
        row+=("$(median_of "$work/results" "$from" "$variant" "$column")")
      done
      [[ $condition == 'cache empty' ]] && what="1 run" || what="median of $runs"
      printf '%-26s %8s %8s %8s %8s %8s\n' "$variant, $condition" "${row[@]}"
      declare "drawn_${variant}=${row[3]}"
    done
    # shellcheck disable=SC2154
    awk -v p="$drawn_product" -v f="$drawn_floor" -v c="$condition" -v w="$what" \
      'BEGIN { if (p == "n/a" || f == "n/a" || f == 0) print "room/floor (drawn), " c ": n/a"; else printf "room/floor (drawn), %s (%s): %.1f\n", c, w, p / f }'
  done
  echo "load average at end: $(load_average)"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then launch_main "$@"; fi
