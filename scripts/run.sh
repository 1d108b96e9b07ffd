#!/usr/bin/env bash
# Installs what is missing, builds everything and opens the SOAKWELL window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
exec build/shell/soakwell
