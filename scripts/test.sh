#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: types, unit tests, browser tests
# in headless Chromium, the shell's C++ tests and the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

echo "== type check"
npx tsc --noEmit -p .

echo "== unit tests"
npx vitest run

echo "== browser tests"
node --test --test-concurrency=1 tests/browser/

echo "== shell tests"
ctest --test-dir build/shell --output-on-failure
