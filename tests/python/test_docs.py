# The examples of docs/python.md, run as they are written, in a scratch folder.
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

from conftest import layer, read_png, run_program, write_png

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def examples():
    text = open(DOC, encoding="utf-8").read()
    return re.findall(r"```python\n(.*?)```", text, re.S)


def run_example(code, folder):
    env = dict(os.environ, PYTHONPATH=os.environ.get("GLIMMERFLIGHT_PYTHON_DIR", ""))
    done = subprocess.run([sys.executable, "-c", code], cwd=folder, env=env, capture_output=True, text=True,
                          timeout=300, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr


@pytest.fixture
def plate(tmp_path):
    write_png(tmp_path / "plate.png", layer(48, 64, 3, np.uint8, seed=5))
    return tmp_path


def test_there_are_three_examples():
    assert len(examples()) == 3


def test_still_example_writes_what_the_command_shown_writes(plate):
    args = "render plate.png -o plate_stars.png --frames 12 --preroll --scatter 40 --speed 0=1,48=3"
    prose = " ".join(open(DOC, encoding="utf-8").read().split())
    assert "glimmerflight " + args in prose
    run_example(examples()[0], plate)
    produced = read_png(plate / "plate_stars.png")
    os.rename(plate / "plate_stars.png", plate / "module.png")
    run_program(*[a if not a.endswith(".png") else str(plate / a) for a in args.split()], "--quiet")
    assert np.array_equal(produced, read_png(plate / "plate_stars.png"))


def test_animation_example_writes_every_frame(gf, plate):
    run_example(examples()[1], plate)
    frames = sorted(p for p in os.listdir(plate) if p.startswith("anim_"))
    assert frames == [f"anim_{n:04d}.png" for n in range(50)]
    assert read_png(plate / frames[0]).dtype == np.uint16
    # The last frame has Blend at 100%: the picture itself, through the 16-bit worlds (full = 32768).
    world = (gf.read_png(str(plate / "plate.png")).astype(np.uint32) * 32768 + 127) // 255
    assert np.array_equal(read_png(plate / frames[-1]), ((world * 65535 + 16384) // 32768).astype(np.uint16))


def test_footage_example_renders_until_the_footage_ends(gf, tmp_path):
    if not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg is not installed: the footage example is not run")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.4",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", "file:" + str(tmp_path / "shot.mp4")],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    run_example(examples()[2], tmp_path)
    frames = sorted(p for p in os.listdir(tmp_path) if p.startswith("shot_"))
    assert frames == [f"shot_{n:04d}.png" for n in range(10)]
