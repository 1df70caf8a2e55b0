#!/usr/bin/env bash
# Renders the contact sheet of the controls from the sample picture: one row
# per control, its three values left to right, every other control at its
# default, all at frame 12 (half a second at 24 fps), laid over night blue.
# Writes assets/contact_sheet.jpg (a 3 x 6 grid of 320 x 180 frames).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libpng-dev libopenimageio-dev pkg-config libgtest-dev libgmock-dev \
  openimageio-tools
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs" --target glimmerflight glimmerflight_effect

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Row by row: the option and its three values, as in the README's table.
rows=(
  "--scatter 0 100 400"
  "--speed -1 1 3"
  "--phase 0 90 180"
  "--grid 2 4 12"
  "--size 40 100 300"
  "--blend 0 50% 90%"
)
tiles=()
n=0
for row in "${rows[@]}"; do
  read -r option a b c <<<"$row"
  for value in "$a" "$b" "$c"; do
    tile="$work/tile_$(printf %02d $n).jpg"
    build/glimmerflight render assets/sample.png -o "$tile" --frames 12 --fps 24 "$option" "$value" \
      --background '#050814' --quiet
    tiles+=("$tile")
    n=$((n + 1))
  done
done
oiiotool "${tiles[@]}" --mosaic:pad=4:fit=320x180 3x6 --ch R,G,B -d uint8 --compression jpeg:90 -o assets/contact_sheet.jpg
echo "Contact sheet: $(pwd)/assets/contact_sheet.jpg"
