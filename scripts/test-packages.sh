#!/usr/bin/env bash
# Builds the packages of the default, windows-x64 and windows-x86 presets (configured and built
# beforehand, as scripts/test.sh does) and tests them as a user unpacks them (the tar.gz's
# static programs also in a root that holds nothing but the unpacked package, entered with
# unshare, without network), runs lintian on the .deb and checks the manual pages with man and
# against --help; then checks the wheels (tests/packages/check_wheels.py). Ends with one line,
# "N passed, M failed", and fails when any case did.
# With --figures it first writes the programs' sizes into docs/figures.md from the packages
# just made (scripts/figures.py), which the checks then read; without it they check the
# committed figures. With --make it only makes the packages, and fails when one cannot be
# made; with --made it tests the packages that --make made (scripts/test.sh makes them while
# other tests run, and tests them later).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
write_figures= make=1 test=1
for option in "$@"; do
  case $option in
    --figures) write_figures=1 ;;
    --make) test= ;;
    --made) make= ;;
    *) echo "usage: scripts/test-packages.sh [--figures] [--make | --made]" >&2; exit 2 ;;
  esac
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
made=0
for preset in default windows-x64 windows-x86; do
  [ -n "$make" ] || break
  echo "=== package $preset"
  # A package that fails to build shows here, then fails its case below.
  cmake --build --preset "$preset" --target package >"$log" 2>&1 || { cat "$log"; made=1; }
  grep -E '^CPack: - package: ' "$log"
done
[ -n "$test" ] || exit "$made"
if [ -n "$write_figures" ]; then
  python3 scripts/figures.py sizes --build-root "$PWD/build" || exit 1
fi
echo "=== packages"
python3 tests/packages/check_packages.py --build-root "$PWD/build" | tee "$log"
packages_status=${PIPESTATUS[0]}
# counts: "PASSED FAILED" of a runner's last line of totals; none counts as one failure.
counts() {
  sed -n 's/^\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed\(, [0-9][0-9]* skipped\)\{0,1\}$/\1 \2/p' \
    "$log" | tail -n 1
}
read -r p1 f1 <<<"$(counts)"

# The wheels ljtdac_sim beside the packages: tags, files, twine check, and the Linux wheel in
# venvs on this system and on Debian 11 (the root that scripts/install-deps.sh makes, if there).
echo "=== wheels"
debian11_root=${XDG_CACHE_HOME:-${HOME:-}/.cache}/ljtdac/debian11-root
wheel_args=()
[ -f "$debian11_root.done" ] && wheel_args=(--debian11-root "$debian11_root")
python3 tests/packages/check_wheels.py --build-root "$PWD/build" "${wheel_args[@]}" | tee "$log"
wheels_status=${PIPESTATUS[0]}
# One line of totals for both, as scripts/test.sh reads it.
read -r p2 f2 <<<"$(counts)"
echo "$((${p1:-0} + ${p2:-0})) passed, $((${f1:-1} + ${f2:-1})) failed"
[ "$packages_status" -eq 0 ] && [ "$wheels_status" -eq 0 ]
