# Shared by the Python module's tests: the module and the program under test,
# small generated layers, and a PNG reader and writer of the tests' own so
# that no file is read back through the code being checked.
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

sys.path.insert(0, os.environ.get("GLIMMERFLIGHT_PYTHON_DIR", ""))
import glimmerflight  # noqa: E402


@pytest.fixture(scope="session")
def gf():
    return glimmerflight


def program():
    path = os.environ.get("GLIMMERFLIGHT_EXE", "")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("GLIMMERFLIGHT_EXE does not name the built glimmerflight program")
    return path


def run_program(*args):
    """Runs glimmerflight with an argument vector; fails the test with its message."""
    done = subprocess.run([program(), *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, f"glimmerflight {' '.join(map(str, args))}: {done.stderr}"
    return done


def layer(height, width, channels=4, dtype=np.uint8, seed=1):
    """A layer with gradients, hard edges and varied alpha, the same for a seed."""
    rng = np.random.default_rng(seed)
    full = np.iinfo(dtype).max
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([x * full // max(width - 1, 1), y * full // max(height - 1, 1), ((x + y) % 7) * (full // 6),
                     np.where((x // 3 + y // 3) % 2 == 0, full, full // 3)], axis=-1)
    noise = rng.integers(0, full // 8 + 1, size=base.shape)
    pixels = np.clip(base.astype(np.int64) - noise, 0, full).astype(dtype)
    return np.ascontiguousarray(pixels[:, :, :channels])


def write_png(path, pixels):
    """An RGB or RGBA PNG of the array (uint8 or uint16), filter 0 on every row."""
    height, width, channels = pixels.shape
    depth = 16 if pixels.dtype == np.uint16 else 8
    colour = {3: 2, 4: 6}[channels]
    raw = pixels.astype(">u2" if depth == 16 else np.uint8).tobytes()
    stride = width * channels * depth // 8
    rows = b"".join(b"\0" + raw[r * stride:(r + 1) * stride] for r in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def read_png(path):
    """An 8 or 16-bit RGB or RGBA non-interlaced PNG as an H x W x channels array."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        (size,), kind = struct.unpack(">I", data[at:at + 4]), data[at + 4:at + 8]
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    assert depth in (8, 16) and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
    channels = 4 if colour == 6 else 3
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    out = bytearray(height * stride)
    previous = bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else:
                assert kind == 0, f"filter {kind}"
        out[r * stride:(r + 1) * stride] = line
        previous = line
    pixels = np.frombuffer(bytes(out), dtype=">u2" if depth == 16 else np.uint8)
    return pixels.reshape(height, width, channels).astype(np.uint16 if depth == 16 else np.uint8)
