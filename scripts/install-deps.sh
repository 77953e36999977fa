#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmark and the demo use.
# Run as root on Debian 12 (bookworm); safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git ca-certificates \
  clang-14 lld-14 llvm-dev libclang-rt-14-dev \
  libdynarmic-dev libboost-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libssl-dev openssl libcurl4-openssl-dev \
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2 fonts-droid-fallback \
  libsdl2-dev zlib1g-dev libstb-dev \
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri \
  libgtk-3-dev android-libetc1-dev android-libnativehelper-dev libsquish-dev \
  gcc-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user \
  xvfb xauth xdg-utils python3 zip unzip locales

# A comma-decimal locale: the C library's tests check that guest conversions ignore it.
sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
locale-gen
