#!/usr/bin/env bash
# Builds everything: the front end (production build/web, test build build/web-test), the benches'
# floor page (build/web-floor) and the native shell in build/shell: soakwell, which embeds build/web,
# the bench builds soakwell-bench (the same page) and soakwell-floor (the floor page), and the drivable
# soakwell-webdriver (the test page, for tests/journeys).
# Tests: ctest --test-dir build/shell --output-on-failure
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

scripts/install-deps.sh
npx vite build
npx vite build --mode test
npx vite build --config bench/floor/vite.config.ts
cmake -S . -B build/shell -DCMAKE_BUILD_TYPE=Release -DSOAKWELL_WEB_DIR="$repo/build/web" \
  -DSOAKWELL_FLOOR_WEB_DIR="$repo/build/web-floor" -DSOAKWELL_TEST_WEB_DIR="$repo/build/web-test"
cmake --build build/shell -j "$(nproc)"
echo "built: build/shell/soakwell (and the bench builds soakwell-bench, soakwell-floor, the drivable soakwell-webdriver)"
