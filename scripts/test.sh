#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: types, unit tests, browser tests
# in headless Chromium, the user's journeys on WebKitGTK in the drivable shell and on Chromium, the
# shell's C++ tests and the real window under Xvfb. Then builds the front end
# and runs the unit tests once more under Debian 12's own Node 18, unpacked from its package, which is
# the oldest Node the front end's toolchain is pinned for.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

echo "== type check"
npx tsc --noEmit -p .

echo "== unit tests"
npx vitest run

# Each file in a node of its own, as Node 18's test runner has no --test-concurrency: every file starts
# its own Chromium. With cores to spare, files run side by side (one per four cores, at most four), each
# file's output printed whole once it ends.
echo "== browser tests"
jobs=$(( $(nproc) / 4 )); ((jobs >= 1)) || jobs=1; ((jobs <= 4)) || jobs=4
logs=$(mktemp -d)
export logs
printf '%s\0' tests/browser/*.test.mjs | xargs -0 -P "$jobs" -I{} bash -c '
  log="$logs/$(basename "$1").log"
  node --test "$1" >"$log" 2>&1 || touch "$log.failed"
  cat "$log"' _ {}
failed=()
for mark in "$logs"/*.failed; do
  [[ -e $mark ]] && failed+=("tests/browser/$(basename "$mark" .log.failed)")
done
rm -rf "$logs"
if ((${#failed[@]} > 0)); then
  echo "browser tests failed: ${failed[*]}" >&2
  exit 1
fi

# The user's journeys, one file at a time, each on WebKitGTK in the drivable shell (its own display,
# driver and shell) and then on Chromium.
echo "== journeys on WebKitGTK and Chromium"
for file in tests/journeys/*.test.mjs; do
  node --test "$file" || failed+=("$file")
done
if ((${#failed[@]} > 0)); then
  echo "journeys failed: ${failed[*]}" >&2
  exit 1
fi

echo "== shell tests"
# Tests that use a display hold its resource lock and run one at a time; the others run beside them.
ctest --test-dir build/shell --output-on-failure --no-tests=error -j "$jobs"

# The shell's unit tests, its command line and one real window again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer: any report from the shell's code fails (tests/shell/sanitizers.supp
# names the libraries' own leaks).
echo "== shell under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOAKWELL_SANITIZE=ON -DSOAKWELL_FUZZ=OFF \
  -DSOAKWELL_WEB_DIR="$PWD/build/web" -DSOAKWELL_FLOOR_WEB_DIR="$PWD/build/web-floor" \
  -DSOAKWELL_TEST_WEB_DIR="$PWD/build/web-test"
cmake --build build/sanitize -j "$(nproc)" --target soakwell resources_test console_test stop_signals_test storage_test
ctest --test-dir build/sanitize --output-on-failure --no-tests=error \
  -R '^shell[.](resources|console|stop_signals|storage)[.]|^shell[.](command_line|sanitized_window)$'

echo "== front end under Debian's Node 18"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Debian's nodejs is the version whose package depends on its libnode; a newer Node installed from
# elsewhere may shadow it as apt's candidate.
read -r version libnode < <(apt-cache show nodejs | awk '
  /^Version:/ { version = $2 }
  /^Depends:/ && match($0, /libnode[0-9]+ \(= [^)]*\)/) { split(substr($0, RSTART, RLENGTH), dep, " "); print version, dep[1]; exit }') || true
[[ -n ${libnode:-} ]] || { echo "apt knows no Debian nodejs package (run apt-get update)" >&2; exit 1; }
download=(apt-get download -qq)
((EUID != 0)) || download+=(-o APT::Sandbox::User=root) # root: no unprivileged download user needed
(cd "$scratch" && "${download[@]}" "nodejs=$version" "$libnode=$version")
for deb in "$scratch"/*.deb; do dpkg-deb -x "$deb" "$scratch/root"; done
# Its built-in acorn, cjs-module-lexer and undici come from Debian's node-* packages (scripts/install-deps.sh).
node18() {
  LD_LIBRARY_PATH="$scratch/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$scratch/root/usr/bin/node" "$@"
}
node18 -e 'process.exit(Number(process.versions.node.split(".")[0]) === 18 ? 0 : 1)' ||
  { echo "the unpacked nodejs $version is not Node 18" >&2; exit 1; }
echo "node $(node18 --version) from nodejs $version"

# The same sources built by both Nodes must give the same files.
npx vite build --logLevel warn --outDir "$scratch/web" --emptyOutDir
node18 node_modules/vite/bin/vite.js build --logLevel warn --outDir "$scratch/web-node18" --emptyOutDir
diff -r "$scratch/web" "$scratch/web-node18" || { echo "Node 18 built a different front end" >&2; exit 1; }
echo "production build: identical"
# Vitest starts its workers with the node that runs it.
node18 node_modules/vitest/vitest.mjs run
