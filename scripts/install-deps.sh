#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmark and the demo use, and
# builds the recompiler, Dynarmic 6.7.0 (with the header-only xbyak 7 it needs on x86-64), from
# Debian 13's source tarballs into a prefix of its own (TVN_DYNARMIC_PREFIX, by default
# /opt/tvn-dynarmic-6.7), where the build looks for it. Debian 12 ships Dynarmic 6.4.5, which
# cannot put fast memory at address 0; the prefix keeps 6.7 away from anything that builds
# against the system's copy. For Debian 12 (bookworm). It looks first: when everything is in
# place it changes nothing and needs no root, whoever runs it; otherwise it runs as root
# (through sudo when a user runs it).
set -euo pipefail

prefix=${TVN_DYNARMIC_PREFIX:-/opt/tvn-dynarmic-6.7}
dynarmic_version=6.7.0
# Raised whenever the way Dynarmic is built here changes, so that a prefix built the old way
# is rebuilt.
recipe="dynarmic $dynarmic_version xbyak 7 recipe 1"
arch=$(dpkg --print-architecture 2>/dev/null || true)

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates dpkg-dev xz-utils
  clang-14 lld-14 llvm-dev libclang-rt-14-dev
  libboost-dev libfmt-dev robin-map-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libcurl4-openssl-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2 fonts-droid-fallback
  libsdl2-dev zlib1g-dev libstb-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libgtk-3-dev android-libetc1-dev android-libnativehelper-dev libsquish-dev
  gcc-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
  xvfb xauth xdg-utils python3 zip unzip locales
  # a window manager, for the test that places the game window under one
  openbox
)
# Dynarmic's x86-64 back end disassembles with Zydis; the assembler of its arm64 back end
# (oaknut) comes with Dynarmic's source tarball and is installed into the prefix beside it.
if [ "$arch" = amd64 ]; then packages+=(libzydis-dev); fi

export DEBIAN_FRONTEND=noninteractive

# The packages not installed yet, one a line. Each tool may be missing on a bare machine: then
# every package counts as missing.
missing_packages() {
  local -A installed=()
  local p
  while read -r p; do installed[$p]=1; done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" \
    2>/dev/null | awk '/install ok installed$/ { print $1 }' 2>/dev/null)
  for p in "${packages[@]}"; do
    [ -n "${installed[$p]:-}" ] || echo "$p"
  done
}

install_packages() {
  local missing
  mapfile -t missing < <(missing_packages)
  if [ ${#missing[@]} -eq 0 ]; then return; fi
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
}

# A comma-decimal locale: the C library's tests check that guest conversions ignore it.
locale_in_place() {
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' 2>/dev/null
}

install_locale() {
  if locale_in_place; then return; fi
  sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  locale-gen
}

dynarmic_in_place() {
  [ "$(cat "$prefix/tvn-recipe" 2>/dev/null)" = "$recipe" ]
}

# The Debian archive this machine's apt already uses: the first source of the release's own
# suite, from one-line lists and from deb822 files alike.
debian_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -E 's/\[[^]]*\]//' |
      awk -v suite="$codename" '$1 ~ /^deb(-src)?$/ && $3 == suite { print $2 }'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk -v suite="$codename" -v RS= '{
        uris = ""; found = 0
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", lines[i]); split(lines[i], u, /[ \t]+/); uris = u[1] }
          if (lines[i] ~ /^Suites:/) { m = split(lines[i], s, /[ \t]+/); for (j = 2; j <= m; j++) if (s[j] == suite) found = 1 }
        }
        if (found && uris != "") print uris
      }'
  } | head -n 1
}

# Downloads the upstream tarball of one trixie source package into the current folder and
# prints its name. apt checks it against the signed Sources index; the check is repeated here
# because apt-get fails as a whole when a mirror lacks the package's .dsc, which is not built.
fetch_orig() {
  local package=$1 upstream=$2 apt_options=$3 orig sum
  # shellcheck disable=SC2086
  apt-get $apt_options source --download-only "$package" >&2 ||
    echo "(a .dsc or Debian patch set missing on the mirror is harmless: the tarball is what is built)" >&2
  orig=$(ls "${package}_${upstream}"*.orig.tar.* 2>/dev/null | head -n 1)
  if [ -z "$orig" ]; then
    echo "No ${package} ${upstream} source tarball in Debian 13 (trixie) on this machine's mirror" >&2
    exit 1
  fi
  # shellcheck disable=SC2086
  sum=$(apt-cache $apt_options showsrc "$package" |
    awk -v f="$orig" '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 == f { print $1; exit }')
  if [ -z "$sum" ] || ! echo "$sum  $orig" | sha256sum --check --quiet; then
    echo "The ${orig} downloaded does not match the signed index" >&2
    exit 1
  fi
  echo "$orig"
}

# xbyak 7.24 refuses operand-width mismatches that Dynarmic's register allocator emits ("bad
# mem size"); later versions put that one check under XBYAK_STRICT_CHECK_MEM_REG_SIZE, which
# distributions turn off for Dynarmic. The same is done here.
patch_xbyak() {
  local header=$1/xbyak/xbyak.h
  local check='if (!(type \& T_ALLOW_DIFF_SIZE) \&\& r.getBit() <= BIT'
  grep -q 'if (!(type & T_ALLOW_DIFF_SIZE) && r.getBit() <= BIT' "$header" || {
    echo "xbyak's width check is not where it was expected: $header" >&2
    exit 1
  }
  sed -i "s/$check/if (XBYAK_STRICT_CHECK_MEM_REG_SIZE \&\& !(type \& T_ALLOW_DIFF_SIZE) \&\& r.getBit() <= BIT/" "$header"
  sed -i '0,/^#define XBYAK_XBYAK_H_/s//#define XBYAK_XBYAK_H_\n#ifndef XBYAK_STRICT_CHECK_MEM_REG_SIZE\n#define XBYAK_STRICT_CHECK_MEM_REG_SIZE 1\n#endif/' "$header"
  grep -q '^#define XBYAK_STRICT_CHECK_MEM_REG_SIZE 1' "$header"
}

build_dynarmic() {
  if dynarmic_in_place; then
    echo "Dynarmic $dynarmic_version is installed in $prefix"
    return
  fi
  local mirror apt_options
  mirror=$(debian_mirror)
  if [ -z "$mirror" ]; then
    echo "Cannot tell which Debian mirror this machine's apt sources use" >&2
    exit 1
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT  # global: the trap runs after this function has returned
  mkdir -p "$work/lists/partial" "$work/src"
  echo "deb-src $mirror trixie main" >"$work/sources.list"
  apt_options="-o Dir::Etc::sourcelist=$work/sources.list -o Dir::Etc::sourceparts=/nonexistent"
  apt_options+=" -o Dir::State::Lists=$work/lists -o Dir::Cache=$work/cache -o APT::Sandbox::User=root"
  # shellcheck disable=SC2086
  apt-get $apt_options update

  cd "$work/src"
  local dynarmic_orig
  dynarmic_orig=$(fetch_orig dynarmic "$dynarmic_version" "$apt_options")
  mkdir dynarmic && tar -xf "$dynarmic_orig" -C dynarmic --strip-components=1

  rm -rf "$prefix"
  local flags=()
  if [ "$arch" = amd64 ]; then
    local xbyak_orig
    xbyak_orig=$(fetch_orig xbyak 7 "$apt_options")
    mkdir xbyak && tar -xf "$xbyak_orig" -C xbyak --strip-components=1
    patch_xbyak xbyak
    cmake -S xbyak -B xbyak/build -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix"
    cmake --install xbyak/build
    flags+=(-DCMAKE_CXX_FLAGS=-DXBYAK_STRICT_CHECK_MEM_REG_SIZE=0)
  fi
  # Static and position-independent, for the program's executables; the A64 front end only.
  cmake -S dynarmic -B dynarmic/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DDYNARMIC_FRONTENDS=A64 -DDYNARMIC_TESTS=OFF -DDYNARMIC_USE_LLVM=OFF \
    -DDYNARMIC_WARNINGS_AS_ERRORS=OFF -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DMCL_INSTALL=ON "${flags[@]}"
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --build dynarmic/build
  cmake --install dynarmic/build
  echo "$recipe" >"$prefix/tvn-recipe"
  echo "Dynarmic $dynarmic_version installed in $prefix"
}

# Root only for what is missing.
if [ -z "$(missing_packages)" ] && locale_in_place && dynarmic_in_place; then
  echo "The packages, the locale and Dynarmic $dynarmic_version in $prefix are in place"
  exit 0
fi
if [ "$(id -u 2>/dev/null)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh installs system packages: run it as root, or install sudo first" >&2
    exit 1
  fi
  exec sudo -E "$0" "$@"
fi

install_packages
install_locale
build_dynarmic
