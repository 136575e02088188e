#!/usr/bin/env bash
# Times three whole-process runs side by side, stdin closed: ljtdac with the in-memory
# module, ljtdac with a state file, and a minimal program built with the same flags. Prints
# the medians and their ratios to the minimal program. Run by hand; CI does not.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "needs hyperfine: apt-get install -y --no-install-recommends hyperfine" >&2
    exit 1
  fi
  apt-get update -qq && apt-get install -y -qq --no-install-recommends hyperfine
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ljtdac ljtdac-hello >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=build/default
# Every command starts through env, so that none pays for a step the others skip.
hyperfine -N --warmup 20 --runs "${RUNS:-300}" --export-json "$work/times.json" \
  -n in-memory "env -u LJTDAC_SIM_STATE $bin/ljtdac" \
  -n state-file "env LJTDAC_SIM_STATE=$work/module.state $bin/ljtdac" \
  -n minimal "env $bin/bench/ljtdac-hello" >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["minimal"]["median"]
print(f"{'run':<12}{'median':>12}{'ratio':>9}")
for name in ("in-memory", "state-file", "minimal"):
    median = results[name]["median"]
    print(f"{name:<12}{median * 1000:>9.3f} ms{median / base:>8.2f}x")
PY
