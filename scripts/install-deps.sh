#!/usr/bin/env bash
# Installs what the build and the tests need and this machine lacks: with apt-get when run as
# root, otherwise it names the packages to install. With --programs, only what building the
# programs needs (for scripts/run.sh). Where the kernel refuses i386 programs, it also fetches
# qemu-i386 10 for the 32-bit Windows programs' tests, into the user's cache folder, leaving the
# machine's apt sources and packages as they are (see provide_qemu below).
# As root, it also makes a minimal Debian 11 root for the wheel's tests, in the same cache folder
# (see provide_debian11_root below).
set -euo pipefail

missing=()
need() {  # need PACKAGE CHECK...: the package is missing unless the check succeeds
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || missing+=("$package")
}
need cmake command -v cmake
need g++ command -v g++
need make command -v make
# scripts/run.sh builds only the programs: the three above are all it needs.
if [ "${1:-}" != --programs ]; then
  need python3 command -v python3
  need git command -v git
  need googletest test -f /usr/src/googletest/CMakeLists.txt
  need clang command -v clang++
  need clang-format command -v clang-format
  need libclang-rt-dev compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"
  need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
  need g++-mingw-w64-i686-posix command -v i686-w64-mingw32-g++-posix
  need wine command -v wine
  need wine64 test -x /usr/lib/wine/wine64
  # The 32-bit Windows programs run under the 32-bit Wine, from the i386 architecture.
  need wine32:i386 test -x /usr/lib/wine/wine
  # The .deb's dependencies are read from the programs with dpkg-shlibdeps and file.
  need dpkg-dev command -v dpkg-shlibdeps
  need file command -v file
  # The tests fail chosen system calls of a run with strace.
  need strace command -v strace
  # The .deb is checked with lintian, the manual pages are made with scdoc and checked with man.
  need lintian command -v lintian
  need scdoc command -v scdoc
  need man-db command -v man
  need groff-base command -v groff
  # The shipped pytest example runs from the unpacked packages; llvm-dlltool makes the zips'
  # MSVC import library, and pkg-config builds the example against the .deb and the tar.gz.
  need python3-pytest /usr/bin/python3 -c "import pytest"
  need llvm command -v llvm-dlltool
  # lld-link links a program as MSVC does, against that library, for the sdk test.
  need lld command -v lld-link
  need pkg-config command -v pkg-config
  # The wheel ljtdac_sim is built offline by python3-build and checked by twine; its suites
  # run in venvs with Debian's pytest and pytest-xdist, here and in a Debian 11 root made by
  # debootstrap (see provide_debian11_root below).
  need python3-build /usr/bin/python3 -c "import build, wheel"
  # The wheel's own build backend, which python3-build does not pull in.
  need python3-setuptools /usr/bin/python3 -c "import setuptools"
  need twine command -v twine
  need python3-pytest-xdist /usr/bin/python3 -c "import xdist"
  need python3-venv /usr/bin/python3 -c "import ensurepip"
  need debootstrap command -v debootstrap
fi

# Every apt-get waits for another apt or dpkg to finish first, and says so; by its full path,
# since the fetch below runs it from a folder of its own.
apt_get_waiting=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/apt-get-waiting.sh
apt_get() {
  "$apt_get_waiting" "$@"
}

# The 32-bit Windows programs' tests run the 32-bit Wine loader, /usr/lib/wine/wine. Where the
# kernel refuses i386 programs ("Exec format error"), cmake/wine32.sh.in runs it under qemu-i386,
# which must be 10 or later: Debian 12's own 7.2 ignores MAP_FIXED_NOREPLACE and takes minutes
# to start Wine. That comes from bookworm-backports (package qemu-user, static programs),
# fetched with apt-get's options pointed at lists of this script's own, and unpacked into the
# user's cache folder, where the build looks for it: nothing is installed, and the machine's
# apt sources are left as they are.
qemu_cache=${XDG_CACHE_HOME:-${HOME:-}/.cache}/ljtdac/qemu-user
qemu_version() {  # qemu_version PROGRAM: its version, when it is 10 or later
  "$1" --version 2>/dev/null | sed -n 's/^qemu-i386 version \(1[0-9]\.[0-9.]*\).*/\1/p'
}
provide_qemu() {
  local loader=/usr/lib/wine/wine version
  if [ ! -x "$loader" ] || "$loader" --version >/dev/null 2>&1; then
    return 0  # missing (named above), or the kernel runs it: no qemu needed
  fi
  version=$(qemu_version "$qemu_cache/usr/bin/qemu-i386")
  if [ -n "$version" ]; then
    echo "This kernel refuses i386 programs: the 32-bit Windows programs' tests run under" \
         "qemu-i386 $version, from $qemu_cache."
    return 0
  fi
  # Each user namespace has a binfmt_misc of its own since Linux 6.7; wine32.sh needs one to hand
  # the i386 programs that Wine starts by itself to qemu, without touching the machine's.
  if ! unshare --user --map-root-user --mount \
         mount -n -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    echo "This kernel ($(uname -r)) refuses i386 programs, and qemu-i386 cannot stand in for it:" \
         "that needs Linux 6.7 or later with user namespaces allowed. The 32-bit Windows" \
         "programs are built and inspected, and their tests do not run."
    return 0
  fi
  local codename suite archive work
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  case $codename in
    bookworm) suite=bookworm-backports ;;
    *) suite=$codename ;;  # later Debian releases carry qemu 10 themselves
  esac
  archive=${LJTDAC_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' "Release: $codename" |
                               head -n 1)}
  archive=${archive:-http://deb.debian.org/debian/}
  echo "This kernel refuses i386 programs: fetching qemu-i386 from $archive $suite (package" \
       "qemu-user) with apt lists of this script's own..."
  work=$(mktemp -d)
  mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/deb"
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' "$archive" \
    "$suite" /usr/share/keyrings/debian-archive-keyring.gpg >"$work/sources/qemu.sources"
  # apt fetches as its own user _apt where it can, which must be able to write there.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown -R _apt "$work"
  fi
  local options=(-qq -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/sources"
                 -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
                 -o "APT::Architectures::=$(dpkg --print-architecture)")
  if ! (apt_get "${options[@]}" update && cd "$work/deb" &&
          apt_get "${options[@]}" download "qemu-user/$suite"); then
    rm -rf "$work"
    echo "install-deps.sh: could not fetch qemu-user from $archive $suite" >&2
    return 1
  fi
  rm -rf "$qemu_cache"
  mkdir -p "$qemu_cache"
  dpkg-deb --fsys-tarfile "$work"/deb/qemu-user_*.deb |
    tar -x -C "$qemu_cache" ./usr/bin/qemu-i386 ./usr/share/doc/qemu-user/copyright
  rm -rf "$work"
  version=$(qemu_version "$qemu_cache/usr/bin/qemu-i386")
  if [ -z "$version" ]; then
    echo "install-deps.sh: $suite's qemu-i386 is not 10 or later" >&2
    return 1
  fi
  echo "Put qemu-i386 $version in $qemu_cache (nothing installed, apt sources unchanged). The" \
       "32-bit Windows programs' tests run under it, in a user namespace of their own (this needs" \
       "Linux 6.7 or later; this is $(uname -r))."
}

# The Linux wheel's tests install it into a venv on Debian 11 too: a minimal Debian 11 root with
# its python3-venv, python3-pytest and python3-pytest-xdist, made once by debootstrap from
# Debian's archive into the user's cache folder, where scripts/test-packages.sh looks for it. It
# is made under another name and renamed when whole; a list of what it holds beside it says
# when it must be made again.
debian11_root=${XDG_CACHE_HOME:-${HOME:-}/.cache}/ljtdac/debian11-root
debian11_include=python3-venv,python3-pytest,python3-pytest-xdist
provide_debian11_root() {
  if [ -f "$debian11_root.done" ] && [ "$(cat "$debian11_root.done")" = "$debian11_include" ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null; then
    echo "No Debian 11 root for the wheel's tests (it needs root and debootstrap): their" \
         "Debian 11 run is not made."
    return 0
  fi
  local archive=${LJTDAC_MIRROR:-http://deb.debian.org/debian/} making
  mkdir -p "$(dirname "$debian11_root")" && making=$(mktemp -d "$debian11_root.XXXXXX") || return 1
  echo "Making a Debian 11 root for the wheel's tests in $debian11_root (debootstrap from $archive)..."
  if ! debootstrap --variant=minbase --include="$debian11_include" bullseye "$making" "$archive" \
         >"$making.log" 2>&1; then
    tail -n 20 "$making.log" >&2
    rm -rf --one-file-system "$making" "$making.log"
    echo "install-deps.sh: debootstrap of Debian 11 failed" >&2
    return 1
  fi
  rm -f "$making.log" "$debian11_root.done"
  rm -rf --one-file-system "$debian11_root"
  mv "$making" "$debian11_root"
  echo "$debian11_include" >"$debian11_root.done"
}

if [ ${#missing[@]} -eq 0 ]; then
  [ "${1:-}" = --programs ] || provide_qemu || true
  [ "${1:-}" = --programs ] || provide_debian11_root || true
  exit 0
fi
# wine32:i386 comes from the i386 architecture, which a fresh machine has not enabled.
needs_i386=false
for package in "${missing[@]}"; do
  if [ "$package" = wine32:i386 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    needs_i386=true
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root:" >&2
  if $needs_i386; then
    echo "  dpkg --add-architecture i386 && apt-get update" >&2
  fi
  echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if $needs_i386; then
  dpkg --add-architecture i386
fi
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
[ "${1:-}" = --programs ] || provide_qemu || true
[ "${1:-}" = --programs ] || provide_debian11_root || true
