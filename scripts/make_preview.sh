#!/usr/bin/env bash
# Makes assets/demo_preview.webp, the looping preview the README opens with,
# from the demo's frames (run ./scripts/demo.sh first): every other frame,
# at half size, over the demo's night-blue ground. Needs ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=out/demo/frame_%04d.png
[ -f out/demo/frame_0000.png ] || { echo "no demo frames: run ./scripts/demo.sh first" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed (apt-get install ffmpeg)" >&2; exit 2; }
out=assets/demo_preview.webp
ffmpeg -v error -y -framerate 24 -i "$frames" -f lavfi -i color=c=0x050814:s=960x540:r=24 \
  -filter_complex "[1][0]overlay=format=auto:shortest=1,select=not(mod(n\,2)),setpts=N/12/TB,scale=384:216:flags=lanczos" \
  -c:v libwebp -lossless 0 -quality 30 -compression_level 6 -loop 0 -an "$out"
echo "$out: $(wc -c <"$out") bytes"
