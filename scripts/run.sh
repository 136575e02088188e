#!/usr/bin/env bash
# Builds ljtdac and runs it once against the simulated module, whose state file stays in the
# build folder, so that each run follows on from the one before. It installs what building
# needs (cmake, a compiler, make) and builds the programs alone: the tests, and what they
# need, are scripts/test.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --programs
cmake --preset run >/dev/null
cmake --build --preset run -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
build=$PWD/build/run
status=0
LJTDAC_SIM_STATE="$build/module.state" "$build/ljtdac" </dev/null || status=$?
# Quoted for the shell, so that the hint can be pasted from any folder, spaces and all.
printf '(exit status %s; look inside the module with: %q show %q)\n' \
  "$status" "$build/ljtdac-sim" "$build/module.state"
exit "$status"
