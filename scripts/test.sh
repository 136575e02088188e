#!/usr/bin/env bash
# Installs what is missing, builds every preset with warnings as errors, and runs every test:
# native, under the sanitizers, the 64-bit and the 32-bit Windows programs under Wine (the
# 32-bit one under qemu-i386 where the kernel refuses i386 programs), the packages (lintian and
# the manual pages among them), that two builds give the same packages, and each fuzz target for
# a bounded time. A failing step does not stop the ones after it; the closing lines name the
# suites and cases that did not run in a build or on this machine and why, and the last one
# gives the totals of everything that ran.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

passed=0
failed=0
failures=()
not_run=()
count() {  # count NAME PASSED FAILED
  passed=$((passed + $2))
  failed=$((failed + $3))
  if [ "$3" -gt 0 ]; then
    failures+=("$1")
  fi
}
# The totals that a runner's own closing line gives, or one failure when it gave none.
count_from_log() {  # count_from_log NAME STATUS
  local totals
  totals=$(awk '/tests failed out of/ { c = ($NF - $4) " " $4 }
                /^([a-z-]+: )?[0-9]+ passed, [0-9]+ failed/ {
                  sub(/^[a-z-]+: /, ""); f = $3; sub(/,/, "", f); r = $1 " " f }
                END { if (c != "") print c; else if (r != "") print r }' "$log")
  if [ -z "$totals" ]; then
    totals="0 1"
  elif [ "$2" -ne 0 ] && [ "${totals#* }" = 0 ]; then
    totals="${totals% *} 1"  # the runner failed without counting it
  fi
  count "$1" ${totals}
}

echo "=== format ==="
if git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  count format 1 0
else
  count format 0 1
fi

for preset in default asan windows-x64 windows-x86; do
  echo "=== $preset ==="
  if ! { cmake --preset "$preset" -DLJTDAC_WERROR=ON >/dev/null &&
         cmake --build --preset "$preset" -j "$jobs"; }; then
    count "$preset build" 0 1
    continue
  fi
  # Each case of the Python runners is a test of its own: as many at once as there are cores.
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  count_from_log "$preset" "${PIPESTATUS[0]}"
  # A case that cannot run here (the full disk needs root and a loop device; a Windows case in
  # a native build) is skipped, and its first SKIP line says why. CTest counts it among those
  # that passed; it did not. One line per reason, naming its tests.
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$log")
  if [ -n "$skipped" ]; then
    passed=$((passed - $(wc -l <<<"$skipped")))
    while IFS= read -r line; do
      not_run+=("$preset: $line")
    done < <(awk -v skipped="$skipped" -v preset="$preset" '
      BEGIN { n = split(skipped, names, "\n"); for (i = 1; i <= n; i++) wanted[names[i]] = 1 }
      /^ *[0-9]+\/[0-9]+ Test: / { name = $3; next }
      /^SKIP/ && name in wanted && !(name in why) {
        sub(/^SKIP[^:]*: /, ""); why[name] = $0 }
      END {
        for (i = 1; i <= n; i++) {
          r = (names[i] in why) ? why[names[i]] : \
              "ctest --preset " preset " -R " names[i] " -V says why"
          if (r in list) list[r] = list[r] ", " names[i]
          else { list[r] = names[i]; byorder[++reasons] = r }
        }
        for (i = 1; i <= reasons; i++) print byorder[i] ": " list[byorder[i]]
      }' "build/$preset/Testing/Temporary/LastTest.log")
  fi
  # The build found no Wine that runs its programs here (cmake/windows.cmake says why).
  if [ -f "build/$preset/wine-unavailable.txt" ]; then
    reason=$(tr '\n' ' ' <"build/$preset/wine-unavailable.txt")
    reason=${reason% }
    not_run+=("$preset: unit, e2e, files, binding, stress, creates, rec, rec_full_disk and the zip's run ($reason)")
  fi
done

if [ -x scripts/test-packages.sh ]; then
  echo "=== packages ==="
  scripts/test-packages.sh 2>&1 | tee "$log"
  count_from_log packages "${PIPESTATUS[0]}"
fi

# A fresh clone of the commit, built apart, must give the packages made above.
if [ -x scripts/check-reproducible.sh ]; then
  echo "=== reproducibility ==="
  JOBS=$jobs scripts/check-reproducible.sh --against build 2>&1 | tee "$log"
  count_from_log reproducible "${PIPESTATUS[0]}"
fi

echo "=== fuzz ==="
if cmake --preset fuzz -DLJTDAC_WERROR=ON >/dev/null && cmake --build --preset fuzz -j "$jobs"; then
  scripts/fuzz.sh "${LJTDAC_FUZZ_SECONDS:-30}" 2>&1 | tee "$log"
  count_from_log fuzz "${PIPESTATUS[0]}"
else
  count "fuzz build" 0 1
fi

if [ ${#not_run[@]} -gt 0 ]; then
  printf 'not run: %s\n' "${not_run[@]}"
fi
if [ "$failed" -gt 0 ]; then
  echo "failed in: ${failures[*]}"
fi
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
