#!/usr/bin/env bash
# Builds and runs the benchmarks; prints their figures.
#   scripts/bench.sh           every benchmark, full sizes (the better part of an hour)
#   scripts/bench.sh --quick   the gate before a release (about a minute): each benchmark that
#                              has a quick mode prints "name ratio target" lines; the script
#                              lists them and exits non-zero when one is past its target
set -euo pipefail
cd "$(dirname "$0")/.."

# A benchmark takes part in the gate when it understands --quick: its program holds that word.
quick_gate() {
  if ! command -v sqlite3 >/dev/null 2>&1; then
    echo "the gate needs the sqlite3 command line (apt-get install sqlite3)" >&2
    exit 2
  fi
  [ -f build/build.ninja ] || { echo "no build: run ./scripts/setup.sh first" >&2; exit 2; }
  cmake --build build -j"${BENCH_BUILD_JOBS:-3}" >/dev/null
  local programs=()
  for program in build/bench/zentavo-bench-*; do
    [ -x "$program" ] && grep -qa -- '--quick' "$program" && programs+=("$program")
  done
  if [ -f bench/grid_bench.mjs ] && grep -q -- '--quick' bench/grid_bench.mjs; then programs+=("node bench/grid_bench.mjs"); fi
  local lines="" failed=0
  for program in "${programs[@]}"; do
    echo "== $program --quick" >&2
    local output
    if ! output=$($program --quick); then
      echo "   $program --quick failed" >&2
      failed=1
      continue
    fi
    if ! grep -Eq '^[A-Za-z0-9_.-]+ [0-9.]+ [0-9.]+$' <<<"$output"; then
      echo "   $program --quick printed no gate line" >&2
      failed=1
    fi
    lines+="$output"$'\n'
  done
  printf '\n%-34s %10s %10s\n' "gate" "measured" "target"
  while read -r name value target; do
    [ -n "${name:-}" ] || continue
    if awk -v v="$value" -v t="$target" 'BEGIN { exit !(v <= t) }'; then
      printf '%-34s %10s %10s\n' "$name" "$value" "$target"
    else
      printf '%-34s %10s %10s   past the target\n' "$name" "$value" "$target"
      failed=1
    fi
  done < <(grep -E '^[A-Za-z0-9_.-]+ [0-9.]+ [0-9.]+$' <<<"$lines" || true)
  exit "$failed"
}

if [ "${1:-}" = "--quick" ]; then quick_gate; fi

# The import benchmark puts the sqlite3 command line's own CSV import beside it as the floor.
EXTRA_PACKAGES="${EXTRA_PACKAGES:-} sqlite3" ./scripts/setup.sh
./build/bench/zentavo-bench-startup
./build/bench/zentavo-bench-parse
./build/bench/zentavo-bench-import 10000 ing
./build/bench/zentavo-bench-import 100000 ing
./build/bench/zentavo-bench-import 1000000 ing 1 second
./build/bench/zentavo-bench-import 100000 finanzguru
./build/bench/zentavo-bench-import 100000 generic
./build/bench/zentavo-bench-wizard
./build/bench/zentavo-bench-transfer
./build/bench/zentavo-bench-connections
./build/bench/zentavo-bench-recategorise
./build/bench/zentavo-bench-queries
./build/bench/zentavo-bench-contracts
