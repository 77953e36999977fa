#!/usr/bin/env bash
# Builds the libFuzzer targets of this folder with clang-14 (AddressSanitizer, leak checks and
# UndefinedBehaviorSanitizer) and runs each one over its starting corpus for a bounded time:
# fuzz/corpus/<name>/ and the inputs the build makes in <build>/fuzz/inputs/<name>/.
#   fuzz/run.sh                    every target, TVN_FUZZ_SECONDS (30) seconds each, side by side
#   fuzz/run.sh <name> [seconds]   one target, e.g. fuzz/run.sh elf_loader 3600
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs and of targets run at once; without
# it, one per processor.
# A crash, a sanitizer report, a leak, an input running over 10 seconds or a broken property
# of the target fails the run; the input is kept in <build>/work/<name>/artifacts/. New
# inputs found on the way stay in <build>/work/<name>/corpus/: the source tree is only read.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TVN_FUZZ_BUILD_DIR:-$top/build-fuzz}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

if [ $# -gt 0 ]; then
  targets=("$1")
  seconds=${2:-${TVN_FUZZ_SECONDS:-30}}
else
  targets=()
  for source in "$top"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
  seconds=${TVN_FUZZ_SECONDS:-30}
fi

start=$SECONDS
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTVN_FUZZ=ON -DTVN_BUILD_TESTS=OFF -DTVN_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs" --target fuzz_targets
echo "== fuzz build took $((SECONDS - start)) s"

export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$top/fuzz/lsan.supp UBSAN_OPTIONS=print_stacktrace=1

# Standard output and error of the code under test are closed (-close_fd_mask=3): refused
# inputs would otherwise log a line each. libFuzzer's own lines and every sanitizer report
# still reach the log.
run_target() {
  local name=$1 work=$build/work/$1
  rm -rf "$work/artifacts"
  mkdir -p "$work/corpus" "$work/artifacts" "$scratch/$name"
  local start_corpus=()
  for dir in "$top/fuzz/corpus/$name" "$build/fuzz/inputs/$name"; do
    if [ -d "$dir" ]; then start_corpus+=("$dir"); fi
  done
  if [ ${#start_corpus[@]} -eq 0 ]; then
    echo "no starting corpus fuzz/corpus/$name/ or $build/fuzz/inputs/$name/" > "$work/log"
    return 1
  fi
  TMPDIR=$scratch/$name "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "${start_corpus[@]}" > "$work/log" 2>&1
}

# Targets that read their input from a file write it to memory-backed storage where there is
# some: the settings writer syncs every file it saves to disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/tvn-fuzz.XXXXXX)
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/work"
rm -f "$build"/work/*.result
start=$SECONDS
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  ( if run_target "$name"; then echo passed; else echo failed; fi > "$build/work/$name.result" ) &
done
wait

passed=0
failed=0
for name in "${targets[@]}"; do
  work=$build/work/$name
  runs=$(grep -ao 'Done [0-9]* runs in [0-9]* second' "$work/log" | tail -1 || true)
  if [ "$(cat "$build/work/$name.result")" = passed ]; then
    passed=$((passed + 1))
    echo "fuzz $name: passed (${runs:-no run count})"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FAILED; the end of its log ($work/log):"
    tail -n 60 "$work/log"
    for input in "$work"/artifacts/*; do
      [ -e "$input" ] || continue
      echo "failing input: $input"
      echo "  rerun: LSAN_OPTIONS=$LSAN_OPTIONS $build/fuzz/fuzz_$name $input"
      echo "  once fixed, add it to fuzz/corpus/$name/ and a regression case to the tests"
    done
  fi
done
echo "== fuzzing took $((SECONDS - start)) s ($seconds s per target, $jobs at a time)"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
