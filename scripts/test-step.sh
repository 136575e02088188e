#!/usr/bin/env bash
# One step of scripts/test.sh, started by scripts/test-steps.mk once the steps it needs have
# ended. Its output goes to LOGS/STEP.log; LOGS/STEP.result gets one line, "STATUS START END
# PASSED FAILED" (STATUS "skipped" when a build it needs failed), and LOGS/STEP.not-run the
# cases that did not run and why. It then prints its log whole when it failed, its last lines
# when it passed. It ends with status 0 either way, so that make starts the steps after it:
# scripts/test.sh reads the results.
#
#   scripts/test-step.sh format | build-PRESET | tests-PRESET | timing-PRESET | fuzz-TARGET
#                        | package-make | packages | repro-build | reproducible
#
# From scripts/test.sh: LJTDAC_TEST_LOGS (the logs' folder), LJTDAC_CTEST_JOBS (each ctest's
# jobs), LJTDAC_FUZZ_SECONDS, LJTDAC_REPRO (the reproducibility check's first build).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
step=$1
logs=$LJTDAC_TEST_LOGS
log=$logs/$step.log
start=$(date +%s)
passed=0
failed=0

# The builds share the cores through the jobserver of the make that runs the steps; anything
# else takes no part in it (a make inside a test would warn that it has no jobserver).
unjobserved() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL "$@"
}

# The totals that a runner's own closing line gives, or one failure when it gave none.
count_from_log() {  # count_from_log STATUS
  local totals
  totals=$(awk '/tests failed out of/ { c = ($NF - $4) " " $4 }
                /^([a-z-]+: )?[0-9]+ passed, [0-9]+ failed/ {
                  sub(/^[a-z-]+: /, ""); f = $3; sub(/,/, "", f); r = $1 " " f }
                END { if (c != "") print c; else if (r != "") print r }' "$log")
  if [ -z "$totals" ]; then
    totals="0 1"
  elif [ "$1" -ne 0 ] && [ "${totals#* }" = 0 ]; then
    totals="${totals% *} 1"  # the runner failed without counting it
  fi
  passed=${totals% *}
  failed=${totals#* }
}

built() {  # built PRESET: its build step passed
  [ "$(cut -d' ' -f1 "$logs/build-$1.result" 2>/dev/null)" = 0 ]
}

# The cases that time a run and race others against that time (those that lock "timing"), as
# one anchored regular expression; empty when the build has none.
timing_cases() {  # timing_cases PRESET
  ctest --preset "$1" --show-only=json-v1 2>/dev/null | python3 -c '
import json, re, sys
names = [t["name"] for t in json.load(sys.stdin)["tests"]
         if any(p["name"] == "RESOURCE_LOCK" and "timing" in p["value"]
                for p in t.get("properties", []))]
print("^(" + "|".join(re.escape(n) for n in names) + ")$" if names else "")'
}

# A case that cannot run here (the full disk needs root and a loop device; a Windows case in a
# native build) is skipped, and its first SKIP line says why. CTest counts it among those that
# passed; it did not. One line per reason, naming its tests.
count_skipped() {  # count_skipped PRESET
  local skipped
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$log")
  [ -n "$skipped" ] || return 0
  passed=$((passed - $(wc -l <<<"$skipped")))
  awk -v skipped="$skipped" -v preset="$1" '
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
      for (i = 1; i <= reasons; i++) print preset ": " byorder[i] ": " list[byorder[i]]
    }' "build/$1/Testing/Temporary/LastTest.log" >>"$logs/$step.not-run"
}

status=0
: >"$logs/$step.not-run"
case $step in
  format)
    git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror >"$log" 2>&1 || status=1
    [ "$status" -eq 0 ] && passed=1 || failed=1 ;;
  build-*)
    preset=${step#build-}
    { cmake --preset "$preset" -DLJTDAC_WERROR=ON && cmake --build --preset "$preset"; } \
      >"$log" 2>&1 || status=1
    failed=$status ;;
  tests-*)
    preset=${step#tests-}
    built "$preset" || status=skipped
    if [ "$status" = 0 ]; then
      # The timing cases run in a step of their own, when no build or fuzzer runs.
      if ! timing_cases "$preset" >"$logs/timing-$preset.cases"; then
        echo "ctest --preset $preset --show-only=json-v1 did not list the cases" >"$log"
        status=1
      fi
      timing=$(cat "$logs/timing-$preset.cases")
      if [ "$status" = 0 ]; then
        unjobserved ctest --preset "$preset" -j "$LJTDAC_CTEST_JOBS" ${timing:+-E "$timing"} \
          >"$log" 2>&1 || status=$?
      fi
      count_from_log "$status"
      count_skipped "$preset"
      # The build found no Wine that runs its programs here (cmake/windows.cmake says why).
      if [ -f "build/$preset/wine-unavailable.txt" ]; then
        reason=$(tr '\n' ' ' <"build/$preset/wine-unavailable.txt")
        echo "$preset: unit, e2e, files, binding, stress, creates, rec, rec_full_disk and the zip's run (${reason% })" \
          >>"$logs/$step.not-run"
      fi
    fi ;;
  timing-*)
    preset=${step#timing-}
    timing=$(cat "$logs/timing-$preset.cases" 2>/dev/null)
    built "$preset" || status=skipped
    if [ "$status" = 0 ] && [ -z "$timing" ]; then
      echo "no case of this build locks timing" >"$log"
    elif [ "$status" = 0 ]; then
      # One at a time, as their lock has them; CTest adds the fixtures they need (the Wine
      # server), which the tests step has counted already.
      unjobserved ctest --preset "$preset" -R "$timing" >"$log" 2>&1 || status=$?
      count_from_log "$status"
      fixtures=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" | grep -E ' Passed +[0-9.]+ sec$' |
                   sed -E 's/^[^:]*: ([^ ]*) .*/\1/' | grep -cvE "$timing")
      passed=$((passed - fixtures))
      count_skipped "$preset"
    fi ;;
  fuzz-*)
    built fuzz || status=skipped
    if [ "$status" = 0 ]; then
      unjobserved scripts/fuzz.sh "${LJTDAC_FUZZ_SECONDS:-30}" "${step#fuzz-}" >"$log" 2>&1 ||
        status=$?
      count_from_log "$status"
    fi ;;
  package-make)
    # Counted by the packages' tests, which fail each package that this did not make.
    scripts/test-packages.sh --make >"$log" 2>&1 || status=$? ;;
  packages)
    unjobserved scripts/test-packages.sh --made >"$log" 2>&1 || status=$?
    count_from_log "$status" ;;
  repro-build)
    # Counted by the comparison, which fails each package that this did not make.
    JOBS='' scripts/check-reproducible.sh --build-only "$LJTDAC_REPRO" >"$log" 2>&1 || status=$? ;;
  reproducible)
    # A fresh clone of the commit, built apart, must give the packages made in build/.
    JOBS='' scripts/check-reproducible.sh --built "$LJTDAC_REPRO" --against build >"$log" 2>&1 ||
      status=$?
    count_from_log "$status"
    rm -rf "$LJTDAC_REPRO" ;;
  *)
    echo "test-step.sh: no step $step" >&2
    exit 2 ;;
esac
end=$(date +%s)
echo "$status $start $end $passed $failed" >"$logs/$step.result"
[ -s "$logs/$step.not-run" ] || rm -f "$logs/$step.not-run"

# What the step shows: its whole log when it failed, its summary or last lines when it passed.
if [ "$status" = skipped ]; then
  echo "--- $step: not run, a build it needs failed"
elif [ "$status" -ne 0 ] || [ "$failed" -gt 0 ]; then
  echo "--- $step: FAILED (exit status $status, $passed passed, $failed failed) in $((end - start)) s; its log, $log:"
  cat "$log"
  echo "--- end of $step"
else
  echo "--- $step: passed in $((end - start)) s (log: $log)"
  case $step in
    tests-* | timing-*) grep -E 'tests passed|tests failed out of|^Total Test time' "$log" ;;
    *) tail -n 3 "$log" ;;
  esac
fi
exit 0
