#!/usr/bin/env bash
# Runs each fuzz target of the fuzz preset for a bounded time (seconds, default 30), starting
# from the seed corpus in the repository; what the fuzzer finds stays in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
passed=0
for name in state faults; do
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  cp tests/fuzz/corpus/$name/* "$work/"
  echo "--- ${name}_fuzz for ${seconds}s"
  build/fuzz/tests/fuzz/${name}_fuzz -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix=build/fuzz/ "$work" 2>&1 | tail -n 3
  passed=$((passed + 1))
done
echo "fuzz: $passed passed, 0 failed"
