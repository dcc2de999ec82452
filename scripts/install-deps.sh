#!/bin/sh
# Installs what the build, the tests, the ARM cross builds and the real-host
# test use, from Debian 12's packages. Needs root: run as a normal user, it
# runs itself again through sudo.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    echo "install-deps: not root; running again with sudo" >&2
    exec sudo -- "$0" "$@"
  fi
  echo "install-deps: needs root, and sudo is not installed: run it as root (su -c $0)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
# build: cmake ninja-build g++; tests: libgtest-dev, googletest (its sources,
# built for the ARM targets), nlohmann-json3-dev, locales (a decimal-comma
# locale for the locale tests); format stage: clang-format, git; tidy stage:
# clang-tidy, clang; fuzz stage: clang, libclang-rt-14-dev (libFuzzer); ARM:
# the cross compilers and binutils (strip, readelf), qemu-user; real-host
# stage: ardour.
apt-get install -y --no-install-recommends \
  cmake ninja-build g++ \
  libgtest-dev googletest nlohmann-json3-dev locales \
  clang-format git clang-tidy \
  clang libclang-rt-14-dev \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf \
  binutils binutils-aarch64-linux-gnu binutils-arm-linux-gnueabihf \
  qemu-user \
  ardour
