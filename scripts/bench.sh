#!/usr/bin/env bash
# Builds and runs the benchmarks; prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./build/bench/zentavo-bench-startup
./build/bench/zentavo-bench-parse
./build/bench/zentavo-bench-import
./build/bench/zentavo-bench-connections
./build/bench/zentavo-bench-recategorise
./build/bench/zentavo-bench-queries
