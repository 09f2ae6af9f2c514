#!/usr/bin/env bash
# Installs what is missing, builds, and starts the backend on its default data directory
# (~/.local/share/zentavo unless ZENTAVO_DATA_DIR says otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
exec ./build/zentavo-backend
