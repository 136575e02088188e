#!/usr/bin/env bash
# Runs each fuzz target of the fuzz preset for a bounded time (seconds, default 30), starting
# from the seed corpus in the repository; what the fuzzer finds stays in the build folder.
# A target fails when libFuzzer stops on a finding or cannot run at all. Names after the
# seconds (state, faults, trace, capture) run only those targets, one after another.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift $(($# > 0))
wanted=" ${*:-state faults trace capture} "
for name in $wanted; do
  case $name in
    state | faults | trace | capture) ;;
    *) echo "fuzz.sh: no target $name (state, faults, trace, capture)" >&2; exit 2 ;;
  esac
done
passed=0
failed=0
# Each target with the seeds it starts from: capture and replay take traces too.
for pair in state:state faults:faults trace:trace capture:trace; do
  name=${pair%%:*}
  [[ $wanted == *" $name "* ]] || continue
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  cp tests/fuzz/corpus/"${pair#*:}"/* "$work/"
  echo "--- ${name}_fuzz for ${seconds}s"
  build/fuzz/tests/fuzz/${name}_fuzz -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix=build/fuzz/ "$work" >"build/fuzz/${name}_fuzz.log" 2>&1
  status=$?
  tail -n 3 "build/fuzz/${name}_fuzz.log"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "FAIL ${name}_fuzz: exit status $status (log: build/fuzz/${name}_fuzz.log)"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
