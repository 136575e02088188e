#!/usr/bin/env bash
# apt-get, once no other apt or dpkg (an unattended upgrade, say) holds the locks it takes.
# dpkg's lock is waited for by apt-get itself; the lists' lock, which apt-get update takes, is
# not, so this waits for both, up to ten minutes, and says so. Used by scripts/install-deps.sh
# and bench/run.sh with apt-get's own arguments.
set -uo pipefail

lock_holder() {  # the command and pid holding an apt or dpkg lock, if any
  command -v lslocks >/dev/null || return 0
  lslocks -rn -o COMMAND,PID,PATH 2>/dev/null |
    awk '$3 == "/var/lib/dpkg/lock" || $3 == "/var/lib/dpkg/lock-frontend" ||
         $3 == "/var/lib/apt/lists/lock" || $3 == "/var/cache/apt/archives/lock" {
           print $1 " (pid " $2 ")"; exit }'
}

waited=0
while holder=$(lock_holder) && [ -n "$holder" ] && [ "$waited" -lt 600 ]; do
  [ "$waited" -eq 0 ] && echo "apt-get: waiting for $holder to release apt's lock..."
  sleep 5
  waited=$((waited + 5))
done
exec apt-get -o DPkg::Lock::Timeout=600 "$@"
