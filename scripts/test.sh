#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
# xvfb and xdotool: the desktop window's test runs on a virtual X server of its own.
EXTRA_PACKAGES="chromium xvfb xdotool" ./scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 120
