#!/usr/bin/env bash
# Measures ljtdac against its targets and prints a verdict for each:
# - an in-memory run takes at most 1.03x as long as the floor, a minimal dynamically linked C
#   program that writes the bytes of a run and reads standard input once (bench/floor.c),
#   timed in turn (A B A B ...) so that drift on a shared machine lands on both sides, and at
#   most 1.20x its instructions, counted by callgrind; the same two ratios against a program
#   that prints one line (bench/hello.c) are printed for reference;
# - the stripped program is at most 350 KB;
# - a repeat run with a state file makes exactly one durable save, counted with strace.
# Run by hand; CI does not. Exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v strace >/dev/null || missing+=(strace)
command -v valgrind >/dev/null || missing+=(valgrind)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "needs ${missing[*]}: apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  scripts/apt-get-waiting.sh update -qq &&
    scripts/apt-get-waiting.sh install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ljtdac ljtdac-floor ljtdac-hello >/dev/null
exec python3 bench/compare.py --program build/default/ljtdac \
  --floor build/default/bench/ljtdac-floor --hello build/default/bench/ljtdac-hello \
  --pairs "${PAIRS:-40}" --batch "${BATCH:-10}"
