#!/usr/bin/env bash
# The command line, without a display (as a terminal user without one would run it): each case is a
# command line with the exit status, the stream the program must write to (the other staying empty) and
# the text it must begin with. Then the usage against the manual page: every option the usage lists is
# documented there.
#
#   command_line_test.sh <soakwell> <version> <manual page source>
set -u

readonly program=$1 version=$2 manual=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# <arguments>|<status>|<out or err>|<first line>
readonly cases=(
  "--help|0|out|Usage:"
  "-h|0|out|Usage:"
  "--version|0|out|SOAKWELL $version"
  "--bogus|2|err|soakwell: Unknown option --bogus"
  "-x|2|err|soakwell: Unknown option -x"
  "stray|2|err|soakwell: unexpected argument 'stray'"
  "--version --bogus|2|err|soakwell: Unknown option --bogus"
  "-- --help|2|err|soakwell: unexpected argument '--help'"
)

fail_case() {
  echo "FAIL: soakwell $1: $2"
  failures=$((failures + 1))
}

for entry in "${cases[@]}"; do
  IFS='|' read -r arguments status stream first <<<"$entry"
  read -ra args <<<"$arguments"
  actual=0
  # A program that waited for a display would hang here: the bound turns that into status 124.
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    timeout 20 "$program" "${args[@]}" >"$work/out" 2>"$work/err" || actual=$?
  other=err
  [[ $stream == err ]] && other=out
  if [[ $actual -ne $status ]]; then
    fail_case "$arguments" "exit status $actual (expected $status); stderr: $(head -n 2 "$work/err")"
  elif [[ $(head -n 1 "$work/$stream") != "$first" ]]; then
    fail_case "$arguments" "std$stream begins '$(head -n 1 "$work/$stream")' (expected '$first')"
  elif [[ -s $work/$other ]]; then
    fail_case "$arguments" "wrote to std$other as well: $(head -n 2 "$work/$other")"
  elif [[ $status -ne 0 || $arguments == *-h* ]] && ! grep -q '^Usage:$' "$work/$stream"; then
    fail_case "$arguments" "no usage on std$stream"
  else
    echo "ok: soakwell $arguments → $actual, std$stream: $first"
  fi
done

# Every option of the usage has its entry in the manual page, where roff writes each dash as \-.
env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$program" --help >"$work/usage" 2>&1
options=$(grep -oE '(^|[ ,])--[a-z][a-z-]*' "$work/usage" | tr -d ' ,' | sort -u)
[[ -n $options ]] || fail_case --help "the usage lists no option: $(cat "$work/usage")"
for option in $options; do
  grep -qF "\\-\\-${option#--}" "$manual" || fail_case --help "the usage lists $option, the manual page does not"
done

((failures == 0)) || exit 1
echo "PASS: command_line ($(echo $options))"
