#!/usr/bin/env bash
# Installs what the build and the tests need and this machine lacks: with apt-get when run as
# root, otherwise it names the packages to install. With --programs, only what building the
# programs needs (for scripts/run.sh).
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
fi

if [ ${#missing[@]} -eq 0 ]; then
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
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
