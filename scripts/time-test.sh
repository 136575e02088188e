#!/usr/bin/env bash
# Times the test command as CI runs it (CI=true .ci/run, stdin closed) in a fresh clone of the
# current commit, on every core of this machine and on two of them (taskset -c 0,1: nproc, and
# so every job count, then says 2), and writes the figures into docs/figures.md (the section
# test-command, through scripts/figures.py): each run's wall and CPU time, its last line and
# the load average when it started, then the steps' times of the run on every core. With
# --against REV, the same runs of commit REV, interleaved with these, for a test command to
# compare with.
#
#   scripts/time-test.sh [--against REV]
#
# Every dependency must be installed already (scripts/install-deps.sh), so that the runs time
# the tests alone; the machine should be otherwise idle. Runs from its own clones, removed
# after (each run's output stays in build/time-test/); only committed work is timed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
repo=$PWD
against=
if [ "${1:-}" = --against ]; then
  against=$(git rev-parse --verify "${2:?--against needs a commit}^{commit}") || exit 1
fi
commit=$(git rev-parse HEAD) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/ljtdac-time.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
logs=$repo/build/time-test
mkdir -p "$logs" || exit 1
cores=$(nproc)
last_cpus=$((cores > 1 ? 1 : 0))

rows=()
steps=
# one COMMIT CPUS: a run of the test command in a fresh clone of COMMIT, on those CPUs.
one() {
  local rev=$1 cpus=$2 clone=$work/clone load status=0 real user sys line n
  rm -rf "$clone"
  git clone -q --no-checkout "$repo" "$clone" && git -C "$clone" checkout -q --detach "$rev" ||
    return 1
  n=$(taskset -c "$cpus" nproc)
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "=== commit ${rev:0:7} on $n cores (load average $load)"
  TIMEFORMAT='%R %U %S'
  { time (cd "$clone" && CI=true taskset -c "$cpus" bash .ci/run </dev/null >"$work/log" 2>&1); } \
    2>"$work/time" || status=$?
  read -r real user sys <"$work/time"
  line=$(tail -n 1 "$work/log")
  cp "$work/log" "$logs/$n-${rev:0:7}.log"
  echo "  $line, exit status $status, $real s (its output: $logs/$n-${rev:0:7}.log)"
  rows+=("| \`${rev:0:7}\`$([ "$rev" = "$commit" ] && echo " (this)") | $n | $(printf '%.0f' "$real") s | $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }') s | \`$line\`, exit status $status | $load |")
  if [ "$rev" = "$commit" ] && [ "$n" = "$cores" ]; then
    steps=$(sed -n '/^=== each step.s time/,/^installing took/p' "$work/log")
  fi
  rm -rf "$clone"
}

for cpus in "0-$((cores - 1))" "0-$last_cpus"; do
  one "$commit" "$cpus"
  [ -n "$against" ] && one "$against" "$cpus"
done

{
  echo "Commit \`${commit:0:7}\`$([ -n "$against" ] && echo ", against \`${against:0:7}\`"):" \
    "each run in a fresh clone, every dependency installed, \`CI=true .ci/run </dev/null\`" \
    "on every core and through \`taskset -c 0,$last_cpus\`."
  echo
  echo "| commit | cores | wall | CPU (user + system) | last line | load average at the start |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  if [ -n "$steps" ]; then
    echo
    echo "The steps of the run on every core:"
    echo
    echo '```'
    echo "$steps"
    echo '```'
  fi
} | python3 scripts/figures.py write test-command --by "scripts/time-test.sh${against:+ --against ${against:0:7}}"
