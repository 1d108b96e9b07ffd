#!/usr/bin/env bash
# Builds everything: the front end (production build/web, test build build/web-test) and the native
# shell in build/shell, which embeds build/web. Tests: ctest --test-dir build/shell --output-on-failure
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

scripts/install-deps.sh
npx vite build
npx vite build --mode test
cmake -S . -B build/shell -DCMAKE_BUILD_TYPE=Release -DSOAKWELL_WEB_DIR="$repo/build/web"
cmake --build build/shell -j "$(nproc)"
echo "built: build/shell/soakwell"
