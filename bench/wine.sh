#!/usr/bin/env bash
# Measures each Windows program, stripped as the zips hold it, under Wine against a minimal
# Windows program of its width, stripped too, in interleaved pairs, with the build's own Wine
# server kept running: the 64-bit one against a target of 1.1x, the 32-bit one against 1.15x. A width whose Wine cannot run on this machine
# is named and left out. Each width's result goes into docs/figures.md, with the date and the
# machine. Run by hand; CI does not. Exits 1 when a target is missed.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
for pair in windows-x64:1.1 windows-x86:1.15; do
  preset=${pair%%:*}
  build=build/$preset
  cmake --preset "$preset" >/dev/null || exit 1
  if [ ! -x "$build/wine-server.sh" ]; then
    echo "$preset: its Wine cannot run on this machine; not measured"
    continue
  fi
  cmake --build --preset "$preset" -j "$(nproc)" --target ljtdac labjackud ljtdac-hello \
    >/dev/null || exit 1
  "$build/wine-server.sh" start || exit 1
  wine=$(sed -n "s/^exec '\(.*\)' \"\$@\"$/\1/p" "$build/wine-run.sh")
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
  python3 bench/compare_wine.py --wine "$wine" --prefix "$PWD/$build/wineprefix" \
    --program "$build/ljtdac.exe" --driver-dll "$build/sim/labjackud.dll" \
    --minimal "$build/bench/ljtdac-hello.exe" --strip "$strip" --target "${pair#*:}" \
    --pairs "${PAIRS:-20}" --batch "${BATCH:-5}" \
    --figures docs/figures.md --section "wine-${preset#windows-}" || status=1
  "$build/wine-server.sh" stop
done
exit $status
