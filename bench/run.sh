#!/usr/bin/env bash
# Measures ljtdac against its two targets and prints a verdict for each:
# - an in-memory run takes at most 1.3x as long as a minimal program that prints one line,
#   timed in turn (A B A B ...) so that drift on a shared machine lands on both sides;
# - a repeat run with a state file makes exactly one durable save, counted with strace.
# Run by hand; CI does not. Exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v strace >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "needs strace: apt-get install -y --no-install-recommends strace" >&2
    exit 1
  fi
  apt-get update -qq && apt-get install -y -qq --no-install-recommends strace
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ljtdac ljtdac-hello >/dev/null
exec python3 bench/compare.py --program build/default/ljtdac \
  --minimal build/default/bench/ljtdac-hello --pairs "${PAIRS:-40}" --batch "${BATCH:-10}"
