# Renders on several Python threads: each frame as its lone render, and two
# threads together faster than one after the other (the interpreter's lock
# is let go while the effect works).
import os
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent("""
    import sys, threading, time
    import numpy as np
    sys.path.insert(0, sys.argv[1])
    from conftest import layer
    import glimmerflight as gf

    pixels = layer(1080, 1920, 4, np.uint8)
    keywords = dict(grid=2, scatter=40, speed={0: 1, 9: 2})
    frames = (4, 9)
    lone = {f: gf.render(pixels, f, **keywords) for f in frames}

    def work(frame, out):
        out[frame] = [gf.render(pixels, frame, **keywords) for _ in range(3)]

    best = None
    for attempt in range(4):
        out = {}
        start = time.perf_counter()
        for f in frames:
            work(f, out)
        apart = time.perf_counter() - start
        together = {}
        threads = [threading.Thread(target=work, args=(f, together)) for f in frames]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        both = time.perf_counter() - start
        for f in frames:
            assert all(np.array_equal(r, lone[f]) for r in together[f]), f"frame {f} on a thread"
        ratio = both / apart
        best = ratio if best is None else min(best, ratio)
        if best < 0.8:
            break
    print(f"two threads take {best:.2f} of the time one after the other takes")
    sys.exit(0 if best < 0.8 else 3)
""")


def test_two_threads_render_exactly_and_side_by_side():
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one processor: two threads cannot render side by side")
    # One band thread per render, so the renders' own threads do not hide the speed-up.
    env = dict(os.environ, GLIMMERFLIGHT_RENDER_THREADS="1")
    done = subprocess.run([sys.executable, "-c", SCRIPT, os.path.dirname(__file__)], env=env, capture_output=True,
                          text=True, timeout=600, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout + done.stderr


INTERRUPT = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    import glimmerflight as gf

    pixels = np.zeros((4, 4, 4), np.uint8)
    sequence = gf.Sequence(pixels)
    for name, call in [("render", lambda: gf.render(pixels, 21000000)), ("Sequence", lambda: sequence[21000000])]:
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.perf_counter()
        try:
            call()
            sys.exit(f"{name}: the pre-roll ran to its end")
        except KeyboardInterrupt:
            # Stopped soon after the signal, not raised once the whole pre-roll (seconds) was done.
            elapsed = time.perf_counter() - start
            assert elapsed < 1.3, f"{name}: stopped only after {elapsed:.2f} s"
    # The sequence renders on afterwards.
    assert np.array_equal(sequence[5], gf.render(pixels, 5))
""")


def test_ctrl_c_stops_a_long_pre_roll():
    env = dict(os.environ, PYTHONPATH=os.environ.get("GLIMMERFLIGHT_PYTHON_DIR", ""))
    done = subprocess.run([sys.executable, "-c", INTERRUPT], env=env, capture_output=True, text=True, timeout=600,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout + done.stderr
