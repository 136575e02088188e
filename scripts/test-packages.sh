#!/usr/bin/env bash
# Builds the packages of the default, windows-x64 and windows-x86 presets (configured and built
# beforehand, as scripts/test.sh does) and tests them as a user unpacks them (the tar.gz's
# static programs also in a root that holds nothing but the unpacked package, entered with
# unshare, without network), runs lintian on the .deb and checks the manual pages with man and
# against --help. Ends with one line, "N passed, M failed", and fails when any case did.
# With --figures it first writes the programs' sizes into docs/figures.md from the packages
# just made (scripts/figures.py), which the checks then read; without it they check the
# committed figures.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
write_figures=
[ "${1:-}" = --figures ] && write_figures=1

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in default windows-x64 windows-x86; do
  echo "=== package $preset"
  # A package that fails to build shows here, then fails its case below.
  cmake --build --preset "$preset" --target package >"$log" 2>&1 || cat "$log"
  grep -E '^CPack: - package: ' "$log"
done
if [ -n "$write_figures" ]; then
  python3 scripts/figures.py sizes --build-root "$PWD/build" || exit 1
fi
echo "=== packages"
python3 tests/packages/check_packages.py --build-root "$PWD/build"
