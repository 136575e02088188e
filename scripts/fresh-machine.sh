#!/usr/bin/env bash
# By hand, as root; not in CI. Proves the README's two commands on a truly fresh machine: a
# minimal Debian 12 root made with debootstrap, holding a clean clone of this repository's
# current commit, where scripts/run.sh and then scripts/test.sh run with it as their root (see
# in_root). Then the tar.gz that test.sh made is run on an older system, as its user would: a
# minimal Debian 11 root from the same archive (glibc 2.31), where the clean run is compared
# byte for byte and the inspector shows its state file. It prints how long each step took and
# how much disk the roots used.
#
#   scripts/fresh-machine.sh [ROOT]
#   scripts/fresh-machine.sh --tar-gz FILE [ROOT]   the Debian 11 run alone, of FILE
#
# ROOT must not exist yet (default: a new folder under /var/tmp); the Debian 11 root is
# ROOT-bullseye. The archive is the one this machine installs from (its apt sources);
# LJTDAC_MIRROR names another. The roots are removed when everything passes and kept for a
# look when something fails; LJTDAC_KEEP_ROOT=1 keeps them.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine.sh: run as root (debootstrap, mount and chroot need it)" >&2
  exit 1
fi
tgz=
if [ "${1:-}" = --tar-gz ]; then
  tgz=$(realpath "${2:?--tar-gz needs a file}")
  shift 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain)" ]; then
  echo "note: uncommitted changes are left out; testing commit $commit" >&2
fi

# The first Debian 12 archive in this machine's apt sources, one-line or deb822 format.
host_archive() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { sub(/^deb +(\[[^]]*\] +)?/, ""); if ($2 == "bookworm") { print $1; exit } }'
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk 'BEGIN { RS = ""; FS = "\n" }
         {
           uri = ""; suite = 0; deb = 0
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) { split($i, w, " "); uri = w[2] }
             if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) suite = 1
             if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
           }
           if (uri != "" && suite && deb) { print uri; exit }
         }'
}
mirror=${LJTDAC_MIRROR:-$(host_archive | head -n 1)}
if [ -z "$mirror" ]; then
  echo "fresh-machine.sh: no Debian 12 (bookworm) archive in /etc/apt; set LJTDAC_MIRROR" >&2
  exit 1
fi

root=$(realpath -m "${1:-/var/tmp/ljtdac-fresh.$$}")
root11=$root-bullseye
for folder in "$root" "$root11"; do
  if [ -e "$folder" ]; then
    echo "fresh-machine.sh: $folder exists; name a new folder" >&2
    exit 1
  fi
done
if ! command -v debootstrap >/dev/null; then
  echo "=== installing debootstrap (waiting up to 10 minutes for any other apt or dpkg to finish)"
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends debootstrap
fi

seconds() { date +%s; }
disk() { du -sxh "$root" 2>/dev/null | cut -f1; }
report=()

# debian11 TAR_GZ TESTS: the tar.gz unpacked in /opt of a fresh Debian 11 root and run there,
# with the root's own /proc and /dev and no network; TESTS is the tests/packages folder to use.
debian11() {
  local start top status=0
  start=$(seconds)
  # With a C compiler, pkg-config, CMake and pytest, for a user's program built against the
  # tar.gz's simulator library.
  echo "=== debootstrap --variant=minbase bullseye $root11 (the same archive)"
  debootstrap --variant=minbase --include=gcc,libc6-dev,pkg-config,cmake,make,python3-pytest \
    bullseye "$root11" "$mirror" || return 1
  report+=("debootstrap bullseye: $(($(seconds) - start)) s, root $(du -sxh "$root11" | cut -f1)")
  top=$(tar -tzf "$1" | sed -n '1s|/.*||p')
  mkdir -p "$root11/opt"
  tar -xzf "$1" -C "$root11/opt"
  echo "=== $(basename "$1") on Debian $(cat "$root11/etc/debian_version"), with" \
    "$(chroot "$root11" /lib/x86_64-linux-gnu/libc.so.6 | head -n 1)"
  python3 "$2/run_in_root.py" --program "/opt/$top/bin/ljtdac" \
    --inspector "/opt/$top/bin/ljtdac-sim" --state /root/module.state -- \
    unshare --mount --propagation private --pid --fork --mount-proc --net --root="$root11" \
    --wd=/root || status=$?
  report+=("$(basename "$1") on Debian 11: exit status $status")
  # examples/bench.c through pkg-config and through CMake, then the Python examples, against
  # the tar.gz's library; each must print its last line.
  local lib=0
  chroot "$root11" /bin/sh -ec "
    t=/opt/$top; cd /root; export PKG_CONFIG_PATH=\$t/lib/pkgconfig
    cc \$t/examples/bench.c \$(pkg-config --cflags --libs ljtdac-sim) -o bench
    LD_LIBRARY_PATH=\$t/lib ./bench | grep -qx 'bench done'
    cmake -S \$t/examples -B cmake-bench -DCMAKE_PREFIX_PATH=\$t >/dev/null && cmake --build cmake-bench >/dev/null
    ./cmake-bench/bench | grep -qx 'bench done'
    # The guide's tar.gz CI recipe runs the project's tests as CMake 3.18 takes them.
    (cd cmake-bench && ctest --output-on-failure --no-tests=error) >ctest.out
    grep -q '100% tests passed, 0 tests failed out of 3' ctest.out
    cp -r \$t/examples py && cd py
    LJTDAC_SIM_LIBRARY=\$t/lib/libljtdac-sim.so.1 python3 bench.py | grep -qx 'bench done'
    LJTDAC_SIM_LIBRARY=\$t/lib/libljtdac-sim.so.1 python3 -m pytest -q -p no:cacheprovider test_bench.py" ||
    lib=$?
  report+=("the tar.gz's library on Debian 11 (bench.c by pkg-config and CMake, ctest of the examples, bench.py, test_bench.py): exit status $lib")
  [ "$status" -eq 0 ] && status=$lib
  return "$status"
}

# remove_roots RESULT: the roots go when everything passed (and nothing is still mounted).
remove_roots() {
  local folder
  for folder in "$root" "$root11"; do
    [ -e "$folder" ] || continue
    if [ "$1" -eq 0 ] && [ "${LJTDAC_KEEP_ROOT:-0}" != 1 ] && ! grep -q " $folder/" /proc/mounts; then
      rm -rf --one-file-system "$folder"
    else
      echo "root kept: $folder"
    fi
  done
}

if [ -n "$tgz" ]; then
  result=0
  debian11 "$tgz" "$repo/tests/packages" || result=1
  printf '%s\n' "${report[@]}"
  remove_roots "$result"
  exit "$result"
fi

start=$(seconds)
echo "=== debootstrap --variant=minbase bookworm $root (archive from this machine's apt sources)"
debootstrap --variant=minbase bookworm "$root" "$mirror"
report+=("debootstrap: $(($(seconds) - start)) s, root $(disk)")

git clone --quiet --no-checkout "$repo" "$root/root/ljtdac"
git -C "$root/root/ljtdac" checkout --quiet --detach "$commit"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# A login's environment on the fresh machine: nothing of this one's leaks in. The root is entered
# with pivot_root, in mount and pid namespaces of its own, not with chroot: a chrooted process
# may not make a user namespace, which the 32-bit tests' loader needs where the kernel refuses
# i386 programs. The root's mounts go with the namespaces, and so does anything that the command
# leaves running (a wineserver, say): every process in a pid namespace ends with its first.
in_root() {
  unshare --mount --propagation private --pid --fork /bin/sh -euc '
    root=$1
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    cd "$root"
    pivot_root . .
    umount -l .
    exec /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "cd /root/ljtdac && $2"' in_root "$root" "$1" </dev/null
}

result=0
for command in scripts/run.sh scripts/test.sh; do
  echo "=== $command"
  start=$(seconds)
  status=0
  in_root "$command" || status=$?
  report+=("$command: exit status $status, $(($(seconds) - start)) s, root $(disk)")
  if [ "$command" = scripts/test.sh ]; then
    build=$root/root/ljtdac/build
    report+=("  of which build/ $(du -sh "$build" | cut -f1), its Wine prefix $(du -sh \
      "$build/windows-x64/wineprefix" 2>/dev/null | cut -f1)")
  fi
  # run.sh's exit status is the run's; 0 is a clean run on a factory module.
  [ "$status" -eq 0 ] || result=1
done

# The tar.gz that test.sh made, on the older system.
made=$(ls "$root"/root/ljtdac/build/default/ljtdac-*-Linux-x86_64.tar.gz 2>/dev/null | head -n 1 || true)
if [ -n "$made" ]; then
  debian11 "$made" "$root/root/ljtdac/tests/packages" || result=1
else
  report+=("Debian 11: no tar.gz was made")
  result=1
fi

echo "=== fresh machine: commit $commit"
printf '%s\n' "${report[@]}"
# The figures go into docs/figures.md, stamped with the date and this machine, so that a
# refresh is this run and a commit of that file.
{
  echo "Commit \`$commit\`; the times and sizes as this script measured them:"
  echo
  printf -- '- %s\n' "${report[@]}"
} | python3 "$repo/scripts/figures.py" write fresh-machine --by scripts/fresh-machine.sh ||
  echo "fresh-machine.sh: docs/figures.md not written" >&2
remove_roots "$result"
exit "$result"
