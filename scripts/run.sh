#!/usr/bin/env bash
# Builds everything, makes the demo game's APK, data folder and settings file, and runs the
# program on them: in a window when a display exists, otherwise under a private X server for
# ten seconds with the throttle held, writing PNG frame dumps and saying where they are. Extra
# arguments go to the program (for example --fullscreen or --quality low).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TVN_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
demo=$build/demo
program=("$build/tvn_pc" --config "$demo/tvn_pc.ini" --play)

if [ -n "${DISPLAY:-}" ]; then
  exec "${program[@]}" "$@"
fi

frames=$build/demo-frames
mkdir -p "$frames"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
status=0
# The throttle key (W) is held from the first second on, so that the two dumps show the car driving.
xvfb-run -a -s "-screen 0 1920x1080x24" "${program[@]}" --max-seconds 10 --key-at-sec 1 W 8 \
  --dump-frame 60 "$frames/frame_0060.png" --dump-at-sec 5 "$frames/at_5s.png" "$@" || status=$?
echo "No display: ran under Xvfb for 10 seconds. Frame dumps: $frames/frame_0060.png $frames/at_5s.png"
exit "$status"
