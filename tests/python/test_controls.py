# The controls as the module reports and takes them: the effect's own, as the
# command line lists them, each accepted up to its range's ends and no further.
import numpy as np
import pytest

from conftest import layer, run_program

PIXELS = layer(10, 12, 4, np.uint8)


def test_controls_are_the_ones_the_command_line_lists(gf):
    listed = run_program("params").stdout.splitlines()
    controls = gf.controls()
    assert [c["keyword"] for c in controls] == ["scatter", "speed", "phase", "grid", "size", "blend"]
    for c in controls:
        row = next(line for line in listed if line.startswith(f"--{c['keyword']} "))
        assert c["name"] in row, row
        assert c["description"] and c["description"] in "\n".join(listed)
        if c["kind"] != "angle":
            assert c["min"] <= c["default"] <= c["max"], c


@pytest.mark.parametrize("keyword", ["scatter", "speed", "grid", "size", "blend"])
def test_each_end_of_a_range_is_taken_and_past_it_refused(gf, keyword):
    control = next(c for c in gf.controls() if c["keyword"] == keyword)
    step = 1 if control["kind"] == "integer" else 1 / 65536
    for value in (control["min"], control["max"]):
        assert gf.render(PIXELS, 1, **{keyword: value}).shape == (10, 12, 4)
    for value in (control["min"] - step, control["max"] + step):
        with pytest.raises(ValueError, match=f"{keyword}: .*must lie within"):
            gf.render(PIXELS, 1, **{keyword: value})


def test_a_control_given_as_its_default_is_the_control_left_out(gf):
    keywords = {c["keyword"]: c["default"] for c in gf.controls()}
    assert np.array_equal(gf.render(PIXELS, 3, **keywords), gf.render(PIXELS, 3))
    # And a value other than that shows, for each control.
    base = {"scatter": 30}
    for c in gf.controls():
        changed = dict(base)
        changed[c["keyword"]] = base.get(c["keyword"], c["default"]) + (0.5 if c["keyword"] == "blend" else 1)
        assert not np.array_equal(gf.render(PIXELS, 3, **changed), gf.render(PIXELS, 3, **base)), c["keyword"]
