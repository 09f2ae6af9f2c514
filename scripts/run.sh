#!/usr/bin/env bash
# Installs what is missing, builds, and starts the backend on its default data directory
# (~/.local/share/zentavo unless ZENTAVO_DATA_DIR says otherwise). With --window it starts the
# desktop window instead, which starts the backend itself and shows its pages.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "") program=./build/zentavo-backend ;;
  --window) program=./build/zentavo ;;
  *)
    echo "Aufruf: scripts/run.sh [--window]" >&2
    exit 2
    ;;
esac
./scripts/setup.sh
exec "$program"
