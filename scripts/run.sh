#!/usr/bin/env bash
# Builds everything and runs the program's most complete path today: the recompiler
# benchmark, which loads and runs AArch64 code through the ELF loader and the CPU runtime.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TVN_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
"$build/bench/tvn_bench"
