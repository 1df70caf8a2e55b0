#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them: the frame render and the
# PNG codec against the memory floor, then whole renders through the
# command-line host. Extra arguments go to the frame benchmark program (for
# example --benchmark_filter=1080p); FRAMES_ONLY=1 skips the whole renders.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libpng-dev libopenimageio-dev libbenchmark-dev pkg-config bc

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMMERFLIGHT_BENCH=ON -DGLIMMERFLIGHT_TESTS=OFF
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)"

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores"
build-bench/bench/frame_bench "$@"

if [ "${FRAMES_ONLY:-0}" = 1 ]; then exit 0; fi

# Whole renders: 24 frames of 1920 x 1080 from the sample picture, written as
# PNG files; the best of three runs each. "one thread, level 6" stands for a
# plain host that encodes every frame itself with zlib's usual level.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build-bench/bench/make_bench_input assets/sample.png 1920 1080 "$scratch/in.png"
best_of_three() {
  local best=""
  for _ in 1 2 3; do
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    local start end t
    start=$(date +%s.%N)
    build-bench/glimmerflight render "$scratch/in.png" -o "$scratch/out/f_%04d.png" --frames 0:23 --quiet "$@"
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
echo
echo "| 24 frames, 1920 x 1080 | one thread, level 6 | one thread, default level | default (all cores) | speed-up |"
echo "|---|---:|---:|---:|---:|"
for setting in "" "--size 400" "--size 400 --depth 16" "--blend 1"; do
  # shellcheck disable=SC2086
  plain=$(best_of_three --jobs 1 --png-compression 6 $setting)
  # shellcheck disable=SC2086
  single=$(best_of_three --jobs 1 $setting)
  # shellcheck disable=SC2086
  full=$(best_of_three $setting)
  printf '| %s | %.2f s | %.2f s | %.2f s | %.1f x |\n' "${setting:-defaults}" "$plain" "$single" "$full" \
    "$(echo "$plain / $full" | bc -l)"
done
