#!/usr/bin/env bash
# The cost of one request through the simulator's shared library, as a user's C program pays
# it (bench/request_cost.c): in memory from one thread and from two, and with a state file,
# a change saved durably and fast (LJTDAC_SIM_DURABLE=0) in the same run. Writes what it
# measured into docs/figures.md (its "request-cost" section), with the date and the machine,
# and exits non-zero when the fast save costs more than a tenth of the durable one. ROUNDS
# (default 9) interleaved rounds; run by hand, and by bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ljtdac-request-cost >/dev/null
status=0
measured=$(build/default/bench/ljtdac-request-cost "${ROUNDS:-9}") || status=$?
echo "$measured"
# A run that failed outright (not one that missed its goal) writes nothing.
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || exit "$status"
{
  echo '```'
  echo "$measured"
  echo '```'
} | python3 scripts/figures.py write request-cost --by bench/request_cost.sh
exit "$status"
