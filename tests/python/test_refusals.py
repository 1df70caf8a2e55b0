# Bad input to the module: an exception naming what is wrong, never a crash.
import numpy as np
import pytest

from conftest import layer

GOOD = layer(12, 16, 4, np.uint8)


class Boom(Exception):
    pass


def raising_layer(frame):
    if frame == 2:
        raise Boom("decoder gave up at frame 2")
    return GOOD


def huge():
    # More pixels than the command line's default --max-pixels, with no memory behind them.
    return np.broadcast_to(np.zeros((1, 1, 4), np.uint8), (8193, 8193, 4))


# name, call, the exception, words its message must hold
CASES = [
    ("float layer", lambda gf: gf.render(GOOD.astype(np.float32), 0), ValueError, "dtype is float32"),
    ("int16 layer", lambda gf: gf.render(GOOD.astype(np.int16), 0), ValueError, "uint8 or uint16"),
    ("big-endian uint16", lambda gf: gf.render(GOOD.astype(">u2"), 0), ValueError, "native byte order"),
    ("two-dimensional", lambda gf: gf.render(GOOD[:, :, 0], 0), ValueError, "shape is (12 x 16)"),
    ("two channels", lambda gf: gf.render(GOOD[:, :, :2], 0), ValueError, "height x width x 3 or 4"),
    ("five channels", lambda gf: gf.render(np.zeros((4, 4, 5), np.uint8), 0), ValueError, "3 or 4"),
    ("no pixels", lambda gf: gf.render(np.zeros((0, 4, 4), np.uint8), 0), ValueError, "no pixels"),
    ("not an array", lambda gf: gf.render([[1, 2, 3]], 0), TypeError, "NumPy array"),
    ("over --max-pixels", lambda gf: gf.render(huge(), 0), ValueError, "--max-pixels"),
    ("over max_pixels given", lambda gf: gf.render(GOOD, 0, max_pixels=100), ValueError, "max_pixels (100"),
    ("NaN control", lambda gf: gf.render(GOOD, 0, speed=float("nan")), ValueError, "speed: 'nan' is not a number"),
    ("infinite control", lambda gf: gf.render(GOOD, 0, scatter=float("inf")), ValueError, "scatter: 'inf'"),
    ("control over its range", lambda gf: gf.render(GOOD, 0, speed=5.5), ValueError, "Speed must lie within -5..5"),
    ("integer control not whole", lambda gf: gf.render(GOOD, 0, grid=2.5), ValueError, "not an integer"),
    ("integer control over its range", lambda gf: gf.render(GOOD, 0, grid=33), ValueError, "integer 1..32"),
    ("percent where none is taken", lambda gf: gf.render(GOOD, 0, size="50%"), ValueError,
     "percentages are not accepted"),
    ("bool control", lambda gf: gf.render(GOOD, 0, grid=True), ValueError, "grid: True is not a number"),
    ("text control", lambda gf: gf.render(GOOD, 0, speed="fast"), ValueError, "'fast' is not a number"),
    ("keyframe value out of range", lambda gf: gf.render(GOOD, 0, blend={0: 0, 9: 1.5}), ValueError,
     "blend: keyframe 9: '1.5': Blend"),
    ("negative keyframe frame", lambda gf: gf.render(GOOD, 0, speed={-1: 1}), ValueError, "keyframe frame"),
    ("empty keyframes", lambda gf: gf.render(GOOD, 0, speed={}), ValueError, "no keyframes"),
    ("unknown control", lambda gf: gf.render(GOOD, 0, sped=1), TypeError, "unknown keyword 'sped'"),
    ("negative frame", lambda gf: gf.render(GOOD, -1), ValueError, "frame: -1"),
    ("frame beyond host time", lambda gf: gf.render(GOOD, 30000000), ValueError, "below 2^31"),
    ("zero fps", lambda gf: gf.render(GOOD, 0, fps=0), ValueError, "fps: 0"),
    ("bool fps", lambda gf: gf.render(GOOD, 0, fps=True), ValueError, "fps: True"),
    ("fractional fps", lambda gf: gf.render(GOOD, 0, fps=29.97), ValueError, "(N, D) pair or a Fraction"),
    ("depth 12", lambda gf: gf.render(GOOD, 0, depth=12), ValueError, "8 or 16"),
    ("downsample 65", lambda gf: gf.render(GOOD, 0, downsample=65), ValueError, "downsample: 65"),
    ("par 1000", lambda gf: gf.render(GOOD, 0, par=1000), ValueError, "1/100..100"),
    ("callable that raises", lambda gf: gf.Sequence(raising_layer)[2], Boom, "decoder gave up at frame 2"),
    ("callable giving a non-array", lambda gf: gf.Sequence(lambda f: "pixels")[0], TypeError, "NumPy array"),
    ("callable changing size", lambda gf: list(gf.Sequence(lambda f: layer(8 + f, 8), frames=2)), ValueError,
     "the layer is 8 x 9 pixels, the sequence's first was 8 x 8"),
    ("frame past frames=", lambda gf: gf.Sequence(GOOD, frames=3)[3], IndexError, "past the sequence's 3 frames"),
    ("iterating one array without frames=", lambda gf: iter(gf.Sequence(GOOD)), TypeError, "only with frames="),
    ("length without frames=", lambda gf: len(gf.Sequence(GOOD)), TypeError, "no length"),
    ("PNG that is not one", lambda gf: gf.read_png(__file__), ValueError, "test_refusals.py"),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_refused_with_a_message(gf, case):
    name, call, kind, words = case
    with pytest.raises(kind) as caught:
        call(gf)
    assert words in str(caught.value)


def test_a_sequence_goes_on_after_a_refusal(gf):
    """A failed frame leaves the sequence usable, its frames still exact."""
    sequence = gf.Sequence(raising_layer, speed={0: 1, 6: 2})
    first = [sequence[0], sequence[1]]
    with pytest.raises(Boom):
        sequence[2]
    assert np.array_equal(sequence[3], gf.render(GOOD, 3, speed={0: 1, 6: 2}))
    assert np.array_equal(sequence[1], first[1])


def test_effect_failures_have_their_own_exception(gf):
    assert issubclass(gf.Error, RuntimeError)
    assert gf.Error is not RuntimeError
