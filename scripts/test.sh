#!/usr/bin/env bash
# Installs what is missing, builds every preset with warnings as errors, and runs every test:
# native, under the sanitizers, the 64-bit and the 32-bit Windows programs under Wine (the
# 32-bit one under qemu-i386 where the kernel refuses i386 programs), the packages (lintian and
# the manual pages among them), that two builds give the same packages, and each fuzz target for
# a bounded time. The steps run at once where they do not depend on each other
# (scripts/test-steps.mk holds their order, scripts/test-step.sh runs each); each step's log is
# in build/test-logs/, shown whole when the step fails. A failing step does not stop the ones
# after it. The closing lines give each step's time, name the suites and cases that did not run
# in a build or on this machine and why, and the last one gives the totals of everything that
# ran.
set -uo pipefail
cd "$(dirname "$0")/.."

began=$(date +%s)
scripts/install-deps.sh || exit 1
installed=$(date +%s)
jobs=$(nproc 2>/dev/null || echo 2)
# Each preset's tests with a quarter of the cores: up to four presets test at once.
ctest_jobs=$(((jobs + 3) / 4))
[ "$ctest_jobs" -ge 2 ] || ctest_jobs=2
logs=$PWD/build/test-logs
rm -rf "$logs"
mkdir -p "$logs" || exit 1
repro=$(mktemp -d "${TMPDIR:-/tmp}/ljtdac-repro.XXXXXX") || exit 1
trap 'rm -rf "$repro"' EXIT

# Every step, in the order of the closing lines, with the name that they give it.
steps=(format)
for preset in default asan windows-x64 windows-x86; do
  steps+=("build-$preset" "tests-$preset" "timing-$preset")
done
steps+=(package-make packages repro-build reproducible build-fuzz fuzz-state fuzz-faults fuzz-trace
        fuzz-capture)
name_of() {
  case $1 in
    build-*) echo "${1#build-} build" ;;
    tests-*) echo "${1#tests-}" ;;
    timing-*) echo "${1#timing-} timing" ;;
    fuzz-*) echo "fuzz ${1#fuzz-}" ;;
    repro-build) echo "reproducible build" ;;
    package-make) echo "packages made" ;;
    *) echo "$1" ;;
  esac
}

echo "=== ${#steps[@]} steps on $jobs cores, at once where they can; each one's log in $logs"
LJTDAC_TEST_LOGS=$logs LJTDAC_CTEST_JOBS=$ctest_jobs LJTDAC_REPRO=$repro/first \
  make -f scripts/test-steps.mk -j "$jobs" --output-sync=target --no-print-directory all ||
  echo "make -f scripts/test-steps.mk: exit status $?"
ended=$(date +%s)

passed=0
failed=0
failures=()
echo "=== each step's time, in seconds from the start of the steps"
for step in "${steps[@]}"; do
  if ! read -r status start end p f <"$logs/$step.result" 2>/dev/null; then
    status=missing start=$installed end=$installed p=0 f=1
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  if [ "$f" -gt 0 ]; then
    failures+=("$(name_of "$step")")
  fi
  case $status in
    skipped) how="not run: a build it needs failed" ;;
    missing) how="never ran" ;;
    0) how="" ;;
    *) how="exit status $status" ;;
  esac
  [ "$f" -gt 0 ] && how="${how:+$how, }$f failed"
  printf '%-20s %4d s  (%3d to %3d)%s\n' "$(name_of "$step")" $((end - start)) \
    $((start - installed)) $((end - installed)) "${how:+  $how}"
done
echo "installing took $((installed - began)) s, the steps $((ended - installed)) s: $((ended - began)) s in all"

# The cases not run, one line per build and reason, in the order of the steps.
not_run=$(for step in "${steps[@]}"; do cat "$logs/$step.not-run" 2>/dev/null; done | awk '
  { match($0, /.*: /); key = substr($0, 1, RLENGTH - 2); names = substr($0, RLENGTH + 1)
    if (key in list) list[key] = list[key] ", " names
    else { list[key] = names; order[++n] = key } }
  END { for (i = 1; i <= n; i++) print "not run: " order[i] ": " list[order[i]] }')
[ -n "$not_run" ] && echo "$not_run"
if [ "$failed" -gt 0 ]; then
  echo "failed in: ${failures[*]}"
fi
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
