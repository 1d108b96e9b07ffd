#!/usr/bin/env bash
# Time per drawn frame of the real shell at each quality level, beside the floor (the same shell over a
# one-cube three.js page), under Xvfb with software GL, window 1280×800, fresh storage on every run.
#   bench/frames.sh [seconds] [build-dir]   (default 60 s of counting per run, build/shell)
#
# The product runs as soakwell-bench with SOAKWELL_BENCH_QUERY="level=<level>&hold": the page starts at
# that level and its frame-rate watch never lowers it. Each variant keeps Mesa's shader cache from one
# run to the next (fresh storage otherwise). The pages log nothing per frame, so frames are
# counted off the screen: after the first-frame mark and SETTLE_S more seconds, ffmpeg grabs a region
# where the picture moves in every drawn frame (the water over the tub; the spinning cube) GRAB_RATE
# times a second, and each change of the grabbed picture is one drawn frame. That counts every frame
# while the rate stays well under the grab rate; a figure near it is marked as a lower bound.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build=${2:-$repo/build/shell}
product=$build/soakwell-bench
floor=$build/soakwell-floor
exes=("$product" "$floor")
bench_name=frames
# shellcheck source=bench/xvfb.sh
source "$repo/bench/xvfb.sh"
command -v ffmpeg >/dev/null || { echo "frames: ffmpeg is not installed (scripts/install-deps.sh)" >&2; exit 1; }

readonly LEVELS=(low medium high uhigh)
readonly TIMEOUT_S=300
# After the first frame the page may still build shaders (the first quality judgement, a level's
# first use of a path); waited out before counting.
readonly SETTLE_S=10
readonly GRAB_RATE=30
# 320×200 around the middle of the window, a little below it: the water in the tub; the cube.
readonly GRAB_AREA=320x200
readonly GRAB_AT=480,340

# count <variant> <executable> <label> [VAR=value…]: one run; prints its rate.
count() {
  local variant=$1 exe=$2 label=$3
  shift 3
  local dir="$work/$variant-$label"
  # shellcheck disable=SC2046
  launch_app "$exe" "$dir" $(shader_cache "$work/cache-$variant") "$@"
  local drawn='first frame'
  if ! wait_for_mark "$dir" "$FIRST_FRAME_MARK" "$TIMEOUT_S"; then
    kill -0 "$app_pid" 2>/dev/null || { echo "frames: the $variant ended early:" >&2; tail -n 20 "$dir/err" >&2; exit 1; }
    drawn="no first-frame mark within $TIMEOUT_S s"
  fi
  sleep "$SETTLE_S"
  local load_before
  load_before=$(load_average)
  ffmpeg -nostdin -loglevel error -f x11grab -framerate "$GRAB_RATE" -video_size "$GRAB_AREA" -i "$DISPLAY+$GRAB_AT" \
    -t "$seconds" -fps_mode passthrough -enc_time_base 1/1000 -f framemd5 "$dir/grabs.txt"
  local quality
  quality=$(grep -F "$QUALITY_LINE" "$dir/out" | tail -n 1 | sed 's/^[0-9]* \[SOAKWELL\] //' || true)
  stop_app
  awk -F', *' -v label="$label" -v variant="$variant" -v quality="${quality:-no quality line}" \
    -v drawn="$drawn" -v load="$load_before -> $(load_average)" '
    /^#/ { next }
    { grabs++; if (grabs > 1 && $6 != last) changes++; last = $6; if (grabs == 1) first = $3; end = $3 }
    END {
      # The grab times, not the count: a busy machine makes ffmpeg grab less often than asked.
      span = (end - first) / 1000
      fps = changes / span
      per = changes > 0 ? sprintf("%7.0f ms", 1000 / fps) : "    n/a"
      bound = fps > grabs / span / 3 ? " (near the grab rate: a lower bound)" : ""
      printf "%-8s %-7s %6.2f fps  %s per frame  (%d changes in %d grabs over %.0f s; %s; %s)%s  load %s\n",
        variant, label, fps, per, changes, grabs, span, quality, drawn, bound, load
    }' "$dir/grabs.txt"
  rm -rf "$dir"
}

echo "load average at start: $(load_average)"
for level in "${LEVELS[@]}"; do
  count product "$product" "$level" SOAKWELL_BENCH_QUERY="level=$level&hold"
done
count floor "$floor" floor
echo "load average at end: $(load_average)"
