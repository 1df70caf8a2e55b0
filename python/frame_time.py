#!/usr/bin/python3
"""A 1920 x 1080 frame's time through the module against the command line's
effect render time (its --stats), for the same picture and values.

    PYTHONPATH=build/python python3 python/frame_time.py build/glimmerflight [FRAMES]
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import glimmerflight as gf


def picture(depth):
    y, x = np.mgrid[0:1080, 0:1920]
    full = 255 if depth == 8 else 65535
    rgba = np.stack([x * full // 1919, y * full // 1079, (x ^ y) % (full + 1), np.full_like(x, full)], axis=-1)
    return rgba.astype(np.uint8 if depth == 8 else np.uint16)


def main():
    program = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    keywords = {"scatter": 40, "speed": {0: 1, frames: 2}}
    with tempfile.TemporaryDirectory() as work:
        for depth in (8, 16):
            pixels = picture(depth)
            source = os.path.join(work, f"in{depth}.png")
            gf.write_png(source, pixels)
            done = subprocess.run([program, "render", source, "-o", os.path.join(work, "out_%d.png"), "--frames",
                                   f"0:{frames - 1}", "--scatter", "40", "--speed", f"0=1,{frames}=2", "--stats",
                                   "--quiet", "--instances", "1"],
                                  capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL)
            line = next(l for l in done.stderr.splitlines() if "effect render" in l)
            cli = float(line.split()[-4])
            sequence = gf.Sequence(pixels, **keywords)
            start = time.perf_counter()
            for frame in range(frames):
                sequence[frame]
            in_order = (time.perf_counter() - start) / frames
            footage = gf.Sequence(lambda frame: pixels, **keywords)
            start = time.perf_counter()
            for frame in range(frames):
                footage[frame]
            converted = (time.perf_counter() - start) / frames
            start = time.perf_counter()
            for frame in range(frames):
                gf.render(pixels, frame, **keywords)
            alone = (time.perf_counter() - start) / frames
            print(f"{depth:2d}-bit: command line effect render {cli * 1000:7.2f} ms a frame; "
                  f"Sequence {in_order * 1000:7.2f} ms (+{(in_order - cli) * 1000:.2f}); "
                  f"Sequence of a callable {converted * 1000:7.2f} ms (+{(converted - cli) * 1000:.2f}); "
                  f"render() {alone * 1000:7.2f} ms (+{(alone - cli) * 1000:.2f})")


if __name__ == "__main__":
    main()
