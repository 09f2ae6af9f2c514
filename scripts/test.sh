#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="chromium" ./scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 120
