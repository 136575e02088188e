#!/usr/bin/env bash
# Measures both packages' ljtdac against their targets and prints a verdict for each: the
# tar.gz's, a static PIE (build/default/static/ljtdac), and the .deb's, dynamically linked.
# - an in-memory run of each, against the floor, a minimal dynamically linked C program that
#   writes the bytes of a run and reads standard input once (bench/floor.c), timed in turn
#   (A B A B ...) so that drift on a shared machine lands on both sides: the tar.gz's at most
#   1.00x the floor's time and 0.80x its instructions (counted by callgrind), the .deb's at most
#   1.03x and 1.20x; the same two ratios against a program that prints one line (bench/hello.c)
#   are printed for reference;
# - the .deb's stripped program is at most 350 KB (the tar.gz's is printed);
# - a repeat run with a state file makes exactly one durable save, counted with strace;
# - the fast save (LJTDAC_SIM_DURABLE=0) costs a tenth of the durable one or less
#   (bench/request_cost.sh).
# Writes what it measured into docs/figures.md (its "benchmark" section, and through
# bench/request_cost.sh its "request-cost" one), with the date and the machine. Run by hand; CI does not. Exits 1 when a target is missed.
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
cmake --build --preset default -j "$(nproc)" \
  --target ljtdac ljtdac-static ljtdac-floor ljtdac-hello >/dev/null
request_cost=0
bench/request_cost.sh || request_cost=$?
python3 bench/compare.py --program build/default/ljtdac \
  --static-program build/default/static/ljtdac \
  --floor build/default/bench/ljtdac-floor --hello build/default/bench/ljtdac-hello \
  --pairs "${PAIRS:-40}" --batch "${BATCH:-10}" --figures docs/figures.md || exit
[ "$request_cost" -eq 0 ] || exit 1
