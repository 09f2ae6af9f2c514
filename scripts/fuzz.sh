#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer, UBSan) and runs each for a while.
#   scripts/fuzz.sh [seconds per harness, default 60]
# Findings land in build-fuzz/findings/; turn each into a fixture in tests/fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
EXTRA_PACKAGES="clang libclang-rt-14-dev" ./scripts/setup.sh >/dev/null
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENTAVO_FUZZ=ON -DZENTAVO_BUILD_TESTS=OFF -DZENTAVO_BUILD_BENCH=OFF
fi
cmake --build build-fuzz --target csv_fuzz xlsx_sheet_fuzz parse_file_fuzz mt940_fuzz camt_fuzz
mkdir -p build-fuzz/findings
for harness in csv xlsx_sheet parse_file mt940 camt; do
  corpus="build-fuzz/corpus/$harness"
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"$harness"/* "$corpus"/ 2>/dev/null || true
  echo "== $harness ($seconds s)"
  ./build-fuzz/tests/fuzz/${harness}_fuzz "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix=build-fuzz/findings/"$harness"- -print_final_stats=1 2>&1 | tail -n 12
done
