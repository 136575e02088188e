#!/usr/bin/env bash
# Checks that the packages are the build of their source: clones the current commit twice, at
# two different paths, builds the packages in each, one clone after the other, and compares
# them byte for byte: the .deb, the tar.gz and both zips. Only the programs and their texts
# are built (no tests), which keeps it to a few minutes. Work not yet committed is not
# checked. Writes SHA256SUMS beside each clone's packages, prints both, and ends with one
# line, "N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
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
       cmake --preset "$preset" -DLJTDAC_TESTS=OFF >"$log" 2>&1 &&
       cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1 &&
       cd "build/$preset" && cpack >>"$log" 2>&1) || { cat "$log"; return 1; }
    cp "$clone/build/$preset"/ljtdac*.{deb,tar.gz,zip} "$clone/packages/" 2>/dev/null
  done
  (cd "$clone/packages" && sha256sum -- * >SHA256SUMS)
}

echo "=== reproducibility of $commit"
first=$work/one/ljtdac
second=$work/second/clone/of/ljtdac
status=0
for clone in "$first" "$second"; do
  echo "--- building in $clone"
  build "$clone" || status=1
  [ -f "$clone/packages/SHA256SUMS" ] && cat "$clone/packages/SHA256SUMS"
done

passed=0
failed=0
version=$(sed -n 's/^project(ljtdac VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for name in "ljtdac_${version}_amd64.deb" "ljtdac-${version}-Linux-x86_64.tar.gz" \
            "ljtdac-${version}-win64.zip" "ljtdac-${version}-win32.zip"; do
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
