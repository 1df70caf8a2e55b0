#!/usr/bin/env bash
# Installs what is missing, builds into build/ every part the README meets next
# (the effect, the command-line host, the frei0r module and the Debian
# package), and renders the demo animation from the sample picture in assets/.
set -euo pipefail
cd "$(dirname "$0")/.."

# The test packages too: build/ is shared with scripts/test.sh and its
# configuration needs them. libdeflate and zlib serve the PNG writer and its
# tests, frei0r's header the frei0r module, dpkg-dev the package's Depends.
scripts/deps.sh cmake ninja-build g++ pkg-config libpng-dev libdeflate-dev zlib1g-dev libopenimageio-dev libopenexr-dev \
  libgtest-dev libgmock-dev frei0r-plugins-dev dpkg-dev
# The encoder for demo.mp4; the PNG frames are made without it.
scripts/deps.sh ffmpeg || echo "warning: ffmpeg could not be installed; no demo.mp4" >&2

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
# Everything: the package step below installs from the whole build.
cmake --build build -j "$jobs"
(cd build && cpack -G DEB >/dev/null)
echo "Package: $(ls "$(pwd)"/build/glimmerflight_*.deb)"

out=out/demo
mkdir -p "$out"
rm -f "$out"/frame_*.png
# Three seconds at 24 fps: the picture starts as a grid of dots, flies at the
# viewer while it scatters into stars, and the stars speed up into a tunnel.
demo=(--frames 0:71 --fps 24 --speed 0=0.3,36=1 --scatter 0=0,48=30 --grid 3 --size 110)
build/glimmerflight render assets/sample.png -o "$out/frame_%04d.png" "${demo[@]}"
echo "Demo frames: $(pwd)/$out/frame_0000.png ... frame_0071.png (72 frames, 960 x 540, RGBA)"

# The same animation as a video anyone can play, over a night-blue ground.
if command -v ffmpeg >/dev/null; then
  build/glimmerflight render assets/sample.png -o "$out/demo.mp4" "${demo[@]}" --background '#050814'
  echo "Demo video: $(pwd)/$out/demo.mp4 (3 s, 960 x 540, H.264)"
else
  echo "No demo.mp4: ffmpeg is not installed (apt-get install ffmpeg)" >&2
fi
