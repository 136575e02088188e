#!/usr/bin/env bash
# Builds ljtdac and runs it once against the simulated module, whose state file stays in the
# build folder, so that each run follows on from the one before.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target ljtdac ljtdac-sim >/dev/null
status=0
LJTDAC_SIM_STATE="$PWD/build/default/module.state" build/default/ljtdac </dev/null || status=$?
echo "(exit status $status; look inside the module with: build/default/ljtdac-sim show build/default/module.state)"
exit "$status"
