#!/usr/bin/env bash
# Builds the program and the demo game (only those: scripts/test.sh builds the tests and the
# benchmarks) and runs the program on the demo: in a window when a display exists, otherwise
# for ten seconds under a private X server, driving with the throttle held and one turn, and
# writing two PNG frames. Extra arguments go to the program (for example --fullscreen or
# --quality low). CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TVN_BUILD_DIR:-$top/build}

say() { echo "[run.sh] $*"; }

# Runs a step with its output in a log; on failure shows the log's end.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log"
    say "Failed; the whole output is in $log"
    exit 1
  fi
}

if [ ! -f "$build/build.ninja" ]; then
  say "Configuring $build"
  mkdir -p "$build"
  logged "$build/configure.log" cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
say "Building the program and the demo game${CMAKE_BUILD_PARALLEL_LEVEL:+ ($CMAKE_BUILD_PARALLEL_LEVEL jobs)}"
if [ -t 1 ]; then
  cmake --build "$build" --target tvn_pc demo_data  # a terminal shows one progress line
else
  logged "$build/run-build.log" cmake --build "$build" --target tvn_pc demo_data
fi
program=("$build/tvn_pc" --config "$build/demo/tvn_pc.ini" --play)

if [ -n "${DISPLAY:-}" ]; then
  say "Starting the demo: W and S drive, A and D steer (or a controller); close the window to end"
  exec "${program[@]}" "$@"
fi

if ! command -v xvfb-run >/dev/null; then
  say "No display, and no xvfb-run to make one: run scripts/install-deps.sh, or start this in a desktop session"
  exit 1
fi
frames=$build/demo-frames
mkdir -p "$frames"
rm -f "$frames"/*.png
log=$frames/run.log
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
say "No display: driving the demo for 10 s under Xvfb (throttle from 0.5 s, a turn at 3 s); its output goes to $log"
started=$(date +%s%N)
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" "${program[@]}" --max-seconds 10 --key-at-sec 0.5 W 9.5 \
  --key-at-sec 3 D 0.5 --dump-at-sec 2 "$frames/at_2s.png" --dump-at-sec 5 "$frames/at_5s.png" "$@" \
  >"$log" 2>&1 || status=$?
ms=$((($(date +%s%N) - started) / 1000000))

stop=$(sed -n 's/.*Reached stop limit (frame=\([0-9]*\), t=\([0-9.]*\)s).*/\2 s of game time, \1 frames/p' "$log")
say "The program ran $((ms / 1000)).$((ms % 1000 / 100)) s${stop:+ ($stop)} and ended with exit code $status"
if [ "$status" -ne 0 ]; then
  tail -n 20 "$log"
fi
written=$(find "$frames" -name '*.png' | sort | tr '\n' ' ')
if [ -n "$written" ]; then
  say "Frames written: $written"
else
  say "No frames were written"
fi
exit "$status"
