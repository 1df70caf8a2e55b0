# The module's frames against the command line's: the same layer and values
# give the same bytes, frame by frame, in any order.
import random
from fractions import Fraction

import numpy as np
import pytest

from conftest import layer, read_png, run_program, write_png


def option_text(value):
    if isinstance(value, dict):
        return ",".join(f"{frame}={v}" for frame, v in sorted(value.items()))
    return str(value)


# name, layer (height, width, channels, dtype), frame, module keywords, the same as options
SCENES = [
    ("rgba8 defaults", (23, 37, 4, np.uint8), 0, {}, []),
    ("rgb8 scatter size", (20, 31, 3, np.uint8), 2, {"scatter": 40, "size": 150.5}, []),
    ("rgba16 speed keys phase", (26, 33, 4, np.uint16), 7,
     {"speed": {0: 1, 5: -2.25, 12: 4}, "phase": 30, "scatter": 60}, []),
    ("rgb16 to depth 8, grid, blend", (21, 30, 3, np.uint16), 3, {"depth": 8, "grid": 3, "blend": "25%"}, []),
    ("rgba8 to depth 16, downsample", (29, 35, 4, np.uint8), 4,
     {"depth": 16, "downsample": (2, 3), "scatter": 20, "speed": {2: 0.5, 9: 3}}, []),
    ("rgba8 par and fps", (24, 40, 4, np.uint8), 5,
     {"par": Fraction(3, 2), "fps": (30000, 1001), "grid": 6, "speed": {0: -1, 4: 2}}, []),
    ("rgb8 blend keys, size keys", (22, 28, 3, np.uint8), 6,
     {"blend": {0: 0, 6: 0.5}, "size": {1: 40, 6: 300}, "grid": 2}, []),
]


def options_of(keywords):
    """The command line's options for the module's keywords."""
    args = []
    for name, value in keywords.items():
        if name == "downsample":
            args += ["--downsample", f"{value[0]}x{value[1]}" if isinstance(value, tuple) else value]
        elif name in ("par", "fps"):
            n, d = (value.numerator, value.denominator) if isinstance(value, Fraction) else value
            args += [f"--{name}", f"{n}/{d}"]
        else:
            args += [f"--{name}", option_text(value)]
    return args


@pytest.mark.parametrize("scene", SCENES, ids=[s[0] for s in SCENES])
def test_frames_match_the_command_line(gf, tmp_path, scene):
    name, (height, width, channels, dtype), frame, keywords, _ = scene
    pixels = layer(height, width, channels, dtype, seed=len(name))
    source = tmp_path / "in.png"
    write_png(source, pixels)
    # A run from frame 0 to the frame, and the frame alone started fresh.
    run_program("render", source, "-o", tmp_path / "run_%d.png", "--frames", f"0:{frame}", "--quiet",
                *options_of(keywords))
    run_program("render", source, "-o", tmp_path / "alone.png", "--frames", frame, "--quiet", *options_of(keywords))
    run = [read_png(tmp_path / f"run_{f}.png") for f in range(frame + 1)]
    depth = keywords.get("depth")
    expected_dtype = {8: np.uint8, 16: np.uint16, None: dtype}[depth]
    assert run[-1].dtype == expected_dtype

    sequence = gf.Sequence(pixels, **keywords)
    for f in range(frame + 1):
        got = sequence[f]
        assert got.dtype == expected_dtype and got.shape == run[f].shape, f
        assert np.array_equal(got, run[f]), f"Sequence frame {f}"
    assert np.array_equal(gf.render(pixels, frame, **keywords), run[-1]), "render, pre-rolled"
    alone = gf.render(pixels, frame, preroll=False, **keywords)
    assert np.array_equal(alone, read_png(tmp_path / "alone.png")), "render without pre-roll"


def test_pre_roll_against_the_command_line(gf, tmp_path):
    """A frame late in a run with animated Speed: --preroll and a fresh start differ, and each side agrees."""
    pixels = layer(18, 26, 4, np.uint8)
    write_png(tmp_path / "in.png", pixels)
    keywords = {"speed": {0: 0.5, 20: -3}, "scatter": 50}
    run_program("render", tmp_path / "in.png", "-o", tmp_path / "pre.png", "--frames", 17, "--preroll", "--quiet",
                *options_of(keywords))
    pre = gf.render(pixels, 17, **keywords)
    fresh = gf.render(pixels, 17, preroll=False, **keywords)
    assert np.array_equal(pre, read_png(tmp_path / "pre.png"))
    assert not np.array_equal(pre, fresh), "animated Speed should make the fresh start differ"


def test_sequence_in_any_order_matches_in_order(gf):
    pixels = layer(20, 24, 4, np.uint16, seed=3)
    keywords = {"speed": {0: 0.2, 15: 0.6}, "scatter": 40, "fps": 25}
    count = 16
    in_order = [frame for frame in gf.Sequence(pixels, frames=count, **keywords)]
    assert len(in_order) == count
    # The frames really differ from one another, so a mix-up shows.
    assert len({f.tobytes() for f in in_order}) == count
    orders = {
        "backwards": list(range(count - 1, -1, -1)),
        "shuffled": random.Random(29).sample(range(count), count),
        "forward with gaps, then repeats": [0, 5, 6, 11, 15, 15, 3, 3, 4],
    }
    for name, order in orders.items():
        sequence = gf.Sequence(pixels, **keywords)
        for frame in order:
            assert np.array_equal(sequence[frame], in_order[frame]), f"{name}: frame {frame}"


def test_callable_layer_changes_per_frame(gf):
    layers = [layer(15, 19, 3, np.uint8, seed=s) for s in range(6)]
    calls = []

    def source(frame):
        calls.append(frame)
        return layers[frame]

    keywords = {"speed": {0: 2, 5: -1}, "scatter": 30}
    frames = list(gf.Sequence(source, **keywords))  # ends when the callable raises IndexError
    assert len(frames) == len(layers) and calls == list(range(len(layers) + 1))
    for frame, got in enumerate(frames):
        assert np.array_equal(got, gf.render(layers[frame], frame, **keywords)), frame
    # Out of order, the layer asked for is that frame's.
    sequence = gf.Sequence(source, **keywords)
    assert np.array_equal(sequence[4], frames[4]) and np.array_equal(sequence[1], frames[1])


@pytest.mark.parametrize("view", ["every other column", "reversed rows", "channels last of a transpose", "unaligned"])
def test_non_contiguous_layers_render_as_their_copy(gf, view):
    base = layer(30, 44, 4, np.uint16, seed=7)
    if view == "every other column":
        pixels = base[:, ::2]
    elif view == "reversed rows":
        pixels = base[::-1]
    elif view == "channels last of a transpose":
        pixels = np.ascontiguousarray(base.transpose(2, 0, 1)).transpose(1, 2, 0)
    else:
        raw = np.zeros(base.nbytes + 1, np.uint8)
        pixels = raw[1:].view(np.uint16).reshape(base.shape)
        pixels[...] = base
    assert not pixels.flags.c_contiguous or not pixels.flags.aligned
    keywords = {"scatter": 35, "speed": 2}
    assert np.array_equal(gf.render(pixels, 3, **keywords), gf.render(np.ascontiguousarray(pixels), 3, **keywords))


def test_png_helpers_read_and_write_as_the_files_say(gf, tmp_path):
    for dtype, channels in [(np.uint8, 4), (np.uint16, 3)]:
        pixels = layer(9, 13, channels, dtype, seed=channels)
        path = tmp_path / f"helper_{channels}.png"
        gf.write_png(str(path), pixels)
        back = read_png(path)
        expected = pixels if channels == 4 else np.dstack([pixels, np.full(pixels.shape[:2], 65535, dtype)])
        assert back.dtype == dtype and np.array_equal(back, expected)
        write_png(tmp_path / "ours.png", pixels)
        assert np.array_equal(gf.read_png(str(tmp_path / "ours.png")), expected)
