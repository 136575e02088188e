#!/usr/bin/env bash
# Measures ljtdac against its targets and prints a verdict for each:
# - an in-memory run takes at most 1.03x as long as the floor, a minimal dynamically linked C
#   program that writes the bytes of a run and reads standard input once (bench/floor.c),
#   timed in turn (A B A B ...) so that drift on a shared machine lands on both sides, and at
#   most 1.20x its instructions, counted by callgrind; the same two ratios against a program
#   that prints one line (bench/hello.c) are printed for reference;
# - the stripped program is at most 350 KB;
# - a repeat run with a state file makes exactly one durable save, counted with strace.
# Run by hand; CI does not. Exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
# apt_get ARG...: apt-get, once no other apt or dpkg (an unattended upgrade, say) holds the
# locks it takes, as scripts/install-deps.sh does it: apt-get waits for dpkg's lock itself, but
# apt-get update does not wait for the lists' lock, so this waits for both, up to ten minutes.
apt_get() {
  local holder waited=0
  while holder=$(lock_holder) && [ -n "$holder" ] && [ "$waited" -lt 600 ]; do
    [ "$waited" -eq 0 ] && echo "bench/run.sh: waiting for $holder to release apt's lock..."
    sleep 5
    waited=$((waited + 5))
  done
  apt-get -o DPkg::Lock::Timeout=600 "$@"
}
lock_holder() {  # the command and pid holding an apt or dpkg lock, if any
  command -v lslocks >/dev/null || return 0
  lslocks -rn -o COMMAND,PID,PATH 2>/dev/null |
    awk '$3 == "/var/lib/dpkg/lock" || $3 == "/var/lib/dpkg/lock-frontend" ||
         $3 == "/var/lib/apt/lists/lock" || $3 == "/var/cache/apt/archives/lock" {
           print $1 " (pid " $2 ")"; exit }'
}

missing=()
command -v strace >/dev/null || missing+=(strace)
command -v valgrind >/dev/null || missing+=(valgrind)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "needs ${missing[*]}: apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  apt_get update -qq && apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ljtdac ljtdac-floor ljtdac-hello >/dev/null
exec python3 bench/compare.py --program build/default/ljtdac \
  --floor build/default/bench/ljtdac-floor --hello build/default/bench/ljtdac-hello \
  --pairs "${PAIRS:-40}" --batch "${BATCH:-10}"
