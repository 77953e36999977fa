#!/usr/bin/env bash
# Builds the program, its guest fixtures and its tests, then runs the whole test suite; then
# the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer in a second build
# folder; then every fuzz target for a bounded time (fuzz/run.sh). Any failure stops the run.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs of every step (build, tests, fuzzing);
# without it, one per processor.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TVN_BUILD_DIR:-$top/build}
sanitize_build=${TVN_SANITIZE_BUILD_DIR:-$top/build-asan}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Runs one step and tells how long it took.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name took $((SECONDS - start)) s"
}

echo "== $jobs jobs at a time"
step "configure" cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "build" cmake --build "$build" -j "$jobs"
step "tests" ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The sanitized build: -O1 and line tables only keep it quick to compile while reports still
# name file and line.
step "sanitized configure" cmake -S "$top" -B "$sanitize_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DTVN_SANITIZE=ON -DTVN_BUILD_BENCH=OFF
step "sanitized build" cmake --build "$sanitize_build" -j "$jobs"
# Every test runs sanitized, the recompiler's too. Dynarmic installs its SIGSEGV handler when
# the first recompiler instance is made, after ASan's, for the fast-memory faults of the code
# it generates, and the runtime installs its own on top, which reports guest faults; each
# passes every other fault on, in the end to ASan's: allow_user_segv_handler=1 lets them, so
# the tests keep the program's own handlers and a host fault still gets ASan's report. Leaks are
# checked when each test program exits. Making a recompiler allocates and frees some hundred
# megabytes; ASan's default 256 MB quarantine of freed memory made each test program that
# runs guest code take seconds, 32 MB still holds back the recently freed blocks that
# use-after-free reports need. When a loaded library's thread-local block lies 16 bytes past a
# page boundary, this GCC's leak checker takes the 16 bytes before it for a header of an old
# glibc that gives the block's bounds; they are the sanitizer allocator's own chunk header, so
# now and then the check at exit scanned from a garbage address and died ("Tracer caught
# signal 11"). intercept_tls_get_addr=0 turns that guess off: the blocks are heap blocks of the
# dynamic linker's, reached from the thread's own data, and still scanned as such.
ASAN_OPTIONS=allow_user_segv_handler=1:detect_leaks=1:quarantine_size_mb=32:intercept_tls_get_addr=0 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  step "sanitized tests" ctest --test-dir "$sanitize_build" --output-on-failure -j "$jobs"

# Last, so that its summary closes the output.
"$top/fuzz/run.sh"
