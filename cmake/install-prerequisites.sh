#!/bin/sh
# Installs, with apt-get, whatever of the build and test tools a Debian machine lacks.
#   ./cmake/install-prerequisites.sh [--bench]
set -eu
# wine64-preloader: without it Wine's loader now and then fails to start a process (see
# cmake/require-wine-preloader.sh); Debian's wine64 only suggests it.
PACKAGES="cmake ninja-build python3 clang-19 clang-format-19 lld-19 llvm-19 mingw-w64 git \
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix googletest wine wine64 wine64-preloader \
gcab cabextract osslsigncode openssl python3-pefile nsis python3-jsonschema python3-yaml python3-ruamel.yaml \
python3-build python3-setuptools python3-wheel python3-venv"
# --bench: also what only the benchmark needs (matplotlib for its chart, the C library headers
# for its floor program built for this machine; NSIS, which it compares with, the tool's tests
# use too).
if [ "${1:-}" = "--bench" ]; then
  PACKAGES="$PACKAGES python3-matplotlib libc6-dev"
fi
missing=""
# node and npm for the workflow check's pinned packages: Debian's own where the machine has
# neither command (a machine may already have them from elsewhere, whose node package carries
# npm and conflicts with Debian's npm package).
command -v node >/dev/null || missing="$missing nodejs"
command -v npm >/dev/null || missing="$missing npm"
for package in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi
