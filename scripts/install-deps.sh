#!/bin/sh
# Installs everything the build, the tests, the ARM cross builds and the
# real-host test need, from Debian 12's packages. Run as root.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  cmake ninja-build g++ \
  libgtest-dev googletest libbenchmark-dev libeigen3-dev nlohmann-json3-dev \
  clang libclang-rt-14-dev clang-format git locales \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf \
  binutils binutils-aarch64-linux-gnu binutils-arm-linux-gnueabihf \
  qemu-user \
  ardour
