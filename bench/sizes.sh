#!/usr/bin/env bash
# Prints the size of the shell executable and of the resources compressed into it.
#   bench/sizes.sh [build-dir]   (default build/shell, as scripts/build.sh leaves it)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/shell}
exe=$build/soakwell
summary=$build/soakwell_resources-summary.txt
[[ -x $exe && -f $summary ]] || { echo "sizes: build the shell first (scripts/build.sh)" >&2; exit 1; }

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$exe"

printf '%-44s %12s %12s\n' 'resource' 'bytes' 'brotli'
awk '!/^#/ && $1 != "total" { printf "%-44s %12d %12d\n", $1, $2, $3 }' "$summary"
awk '$1 == "total" { printf "%-44s %12d %12d  (%.1f%%)\n", "all resources", $2, $3, 100 * $3 / $2 }' "$summary"
printf '%-44s %12d\n' 'executable' "$(stat -c %s "$exe")"
printf '%-44s %12d\n' 'executable, stripped' "$(stat -c %s "$stripped")"
