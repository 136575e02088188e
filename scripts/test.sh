#!/usr/bin/env bash
# Installs what is missing, builds every preset with warnings as errors, and runs every test:
# native, under the sanitizers, the Windows program under Wine, the 32-bit Windows binaries'
# check, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "=== format ==="
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in default asan windows-x64 windows-x86; do
  echo "=== $preset ==="
  cmake --preset "$preset" -DLJTDAC_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" | tee -a "$log"
done

echo "=== fuzz ==="
cmake --preset fuzz -DLJTDAC_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$jobs"
scripts/fuzz.sh "${LJTDAC_FUZZ_SECONDS:-30}" | tee -a "$log"

# Every test above passed, or the script would have stopped at it.
awk '/tests failed out of/ { n += $NF } /^fuzz: [0-9]+ passed/ { n += $2 }
     END { print "all presets: " n " passed, 0 failed" }' "$log"
