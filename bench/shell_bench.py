#!/usr/bin/env python3
"""The shell's own cost per frame on the demo game: runs the program under Xvfb at 1920x1080
with --no-vsync --max-frames 600 and prints the host's time per frame outside the game's render
call and the present, the present's time, the start-up time and the steady frame rate."""
import os
import re
import subprocess
import sys
import tempfile
import time


def verdict(value, at_most, unit):
    """The target and whether this run met it, worded as the other benchmarks word it."""
    return "target <= %g %s: %s" % (at_most, unit, "met" if value <= at_most else "MISSED")


def main():
    program, demo_ini = sys.argv[1], sys.argv[2]
    print("... running the demo for 600 frames under Xvfb at 1920x1080 (a minute or two on a software renderer)",
          flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TVN_FRAME_SPLIT="1", SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11",
                   XDG_RUNTIME_DIR=tmp, MESA_SHADER_CACHE_DISABLE="true")
        start = time.monotonic()
        out = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", program, "--config", demo_ini,
                              "--no-vsync", "--fullscreen", "--max-frames", "600"],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wall = time.monotonic() - start
    split = re.search(r"\[PROF\] Frame split \((\d+) steady frames\): host=([\d.]+) ms render=([\d.]+) ms "
                      r"present=([\d.]+) ms; first frame ([\d.]+) ms", out.stdout)
    bench = re.search(r"\[TVN\] Benchmark .*", out.stdout)
    window = re.search(r"window=(\d+x\d+)|client=(\d+x\d+)", out.stdout)
    if out.returncode != 0 or not split:
        print(out.stdout[-4000:])
        print("shell benchmark failed (exit %d)" % out.returncode)
        return 1
    frames, host, render, present, first = split.groups()
    print("shell frame cost over %s steady frames at %s:" % (frames, window.group(0) if window else "?"))
    print("  host outside render and present: %s ms per frame, %s" % (host, verdict(float(host), 0.5, "ms")))
    print("  game render call:                %s ms per frame" % render)
    print("  present:                         %s ms per frame" % present)
    print("  start-up to first frame:         %s ms (whole run under Xvfb %.1f s)" % (first, wall))
    if bench:
        print("  " + bench.group(0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
