#!/usr/bin/env bash
# Builds and runs the benchmarks; prints their figures.
#   scripts/bench.sh           every benchmark, full sizes (the better part of an hour)
#   scripts/bench.sh --quick   the gate before a release (about a minute): each benchmark that
#                              has a quick mode prints "name ratio target" lines; the script
#                              lists them and exits non-zero when one is past its target
#   BENCH_QUICK_ONLY="startup grid"   only the quick benchmarks whose name holds one of the words
#   BENCH_TARGET_SCALE=0.5             every target times that factor (to see the gate fail)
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
  # The browser benchmarks: the scripts in bench/ that know --quick.
  for script in bench/*.mjs; do
    [ -f "$script" ] && grep -q -- '--quick' "$script" && programs+=("node $script")
  done
  local lines="" failed=0 started=$SECONDS
  for program in "${programs[@]}"; do
    if [ -n "${BENCH_QUICK_ONLY:-}" ]; then
      local wanted=0
      for word in $BENCH_QUICK_ONLY; do [[ "$program" == *"$word"* ]] && wanted=1; done
      [ "$wanted" = 1 ] || continue
    fi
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
  echo "(the gate took $((SECONDS - started)) s)" >&2
  printf '\n%-34s %10s %10s\n' "gate" "measured" "target"
  while read -r name value target; do
    [ -n "${name:-}" ] || continue
    target=$(awk -v t="$target" -v s="${BENCH_TARGET_SCALE:-1}" 'BEGIN { printf "%.2f", t * s }')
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
