#!/usr/bin/env bash
# The cost of one request through the simulator's shared library, as a user's C program pays
# it (bench/request_cost.c): in memory from one thread and from two, and with a state file.
# Writes what it measured into docs/figures.md (its "request-cost" section), with the date and
# the machine. ROUNDS (default 9) interleaved rounds; run by hand, and by bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ljtdac-request-cost >/dev/null
measured=$(build/default/bench/ljtdac-request-cost "${ROUNDS:-9}")
echo "$measured"
{
  echo '```'
  echo "$measured"
  echo '```'
} | python3 scripts/figures.py write request-cost --by bench/request_cost.sh
