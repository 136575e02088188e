#!/usr/bin/env bash
# Checks that the packages are the build of their source: builds the current commit's
# packages in a fresh clone and compares them byte for byte with a second build at another
# path, made at another time: the .deb, the tar.gz and both zips. With --against BUILD_ROOT
# (as scripts/test.sh gives it, after scripts/test-packages.sh has made the packages there)
# and no uncommitted change to tracked files, that second build is BUILD_ROOT's; otherwise a
# second clone is built, after the first. Only the programs and their texts are built in a
# clone (no tests), which keeps it to a few minutes. Work not yet committed is not checked.
# Prints each build's SHA256SUMS and ends with one line, "N passed, M failed". The three wheels
# ljtdac_sim, which cpack makes with the packages, are compared as they are.
#
# The first build can be made apart, while other work goes on: --build-only DIR makes it in
# DIR (a new folder, left for the caller) and ends, and --built DIR then takes it as the first
# build instead of making one (scripts/test.sh does both: the build while it builds and tests
# the presets, the comparison once its packages are made). JOBS gives the builds' jobs (the
# cores by default); set but empty, the builds take theirs from the calling make's jobserver.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

jobs=${JOBS-$(nproc 2>/dev/null || echo 2)}
commit=$(git rev-parse HEAD) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/ljtdac-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log

# build CLONE: the packages of the three presets, gathered in CLONE/packages.
build() {
  local clone=$1 preset
  git clone -q --no-checkout "$PWD" "$clone" && git -C "$clone" checkout -q "$commit" || return 1
  mkdir -p "$clone/packages"
  for preset in default windows-x64 windows-x86; do
    (cd "$clone" &&
       cmake --preset "$preset" -DLJTDAC_TESTS=OFF -DLJTDAC_WERROR=ON >"$log" 2>&1 &&
       cmake --build --preset "$preset" ${jobs:+-j "$jobs"} >>"$log" 2>&1 &&
       cd "build/$preset" && cpack >>"$log" 2>&1) || { cat "$log"; return 1; }
    cp "$clone/build/$preset"/ljtdac*.{deb,tar.gz,zip,whl} "$clone/packages/" 2>/dev/null
  done
  (cd "$clone/packages" && sha256sum -- * >SHA256SUMS)
}

against=
only=
built=
while [ $# -gt 0 ]; do
  case "$1" in
    --against) against=$(cd "${2:?--against needs a folder}" && pwd) || exit 1 ;;
    --build-only) only=${2:?--build-only needs a folder} ;;
    --built) built=$(cd "${2:?--built needs a folder}" && pwd) || exit 1 ;;
    *) echo "usage: $0 [--against BUILD_ROOT] [--build-only DIR | --built DIR]" >&2; exit 2 ;;
  esac
  shift 2
done

echo "=== reproducibility of $commit"
first=$work/one/ljtdac
[ -n "$only" ] && first=$(realpath -m "$only")/ljtdac
[ -n "$built" ] && first=$built/ljtdac
second=$work/second/clone/of/ljtdac
status=0
if [ -n "$built" ]; then
  echo "--- the first build, made before in $first"
  [ -f "$first/packages/SHA256SUMS" ] || status=1
else
  if [ -n "$only" ] && [ -e "$only" ]; then
    echo "check-reproducible.sh: $only exists; name a new folder" >&2
    exit 1
  fi
  echo "--- building in $first"
  build "$first" || status=1
  if [ -n "$only" ]; then
    [ -f "$first/packages/SHA256SUMS" ] && cat "$first/packages/SHA256SUMS"
    exit "$status"
  fi
fi
if [ -n "$against" ] && git diff --quiet HEAD --; then
  # The packages of the test command's own build, made from this commit in this folder.
  echo "--- against the packages in $against"
  mkdir -p "$second/packages"
  for preset in default windows-x64 windows-x86; do
    cp "$against/$preset"/ljtdac*.{deb,tar.gz,zip,whl} "$second/packages/" 2>/dev/null
  done
  (cd "$second/packages" && sha256sum -- * >SHA256SUMS)
else
  [ -n "$against" ] && echo "--- uncommitted changes: a second clone instead of $against"
  echo "--- building in $second"
  build "$second" || status=1
fi
for clone in "$first" "$second"; do
  [ -f "$clone/packages/SHA256SUMS" ] && cat "$clone/packages/SHA256SUMS"
done

passed=0
failed=0
version=$(sed -n 's/^project(ljtdac VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The wheels ljtdac_sim, which cpack makes beside the packages (cmake/wheel.cmake).
wheels=()
for platform in manylinux_2_28_x86_64 win_amd64 win32; do
  wheels+=("ljtdac_sim-${version}-py3-none-$platform.whl")
done
for name in "ljtdac_${version}_amd64.deb" "ljtdac-${version}-Linux-x86_64.tar.gz" \
            "ljtdac-${version}-win64.zip" "ljtdac-${version}-win32.zip" "${wheels[@]}"; do
  if [ ! -f "$first/packages/$name" ] || [ ! -f "$second/packages/$name" ]; then
    echo "FAIL $name: not built"
    failed=$((failed + 1))
  elif cmp -s "$first/packages/$name" "$second/packages/$name"; then
    echo "PASS $name: identical"
    passed=$((passed + 1))
  else
    echo "FAIL $name: the two builds differ"
    cmp "$first/packages/$name" "$second/packages/$name" | head -1
    failed=$((failed + 1))
  fi
done
echo "reproducible: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$status" -eq 0 ]
