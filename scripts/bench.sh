#!/usr/bin/env bash
# Builds and runs the benchmarks; prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
# The import benchmark puts the sqlite3 command line's own CSV import beside it as the floor.
EXTRA_PACKAGES="${EXTRA_PACKAGES:-} sqlite3" ./scripts/setup.sh
./build/bench/zentavo-bench-startup
./build/bench/zentavo-bench-parse
./build/bench/zentavo-bench-import 100000 ing
./build/bench/zentavo-bench-import 1000000 ing 1
./build/bench/zentavo-bench-import 100000 finanzguru
./build/bench/zentavo-bench-import 100000 generic
./build/bench/zentavo-bench-wizard
./build/bench/zentavo-bench-transfer
./build/bench/zentavo-bench-connections
./build/bench/zentavo-bench-recategorise
./build/bench/zentavo-bench-queries
./build/bench/zentavo-bench-contracts
