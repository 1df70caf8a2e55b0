#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them: the frame render and the
# PNG codec against the memory floor, then whole renders through the
# command-line host. Extra arguments go to the frame benchmark program (for
# example --benchmark_filter=1080p); FRAMES_ONLY=1 skips the whole renders.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libpng-dev libdeflate-dev libopenimageio-dev libbenchmark-dev pkg-config bc time util-linux

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMMERFLIGHT_BENCH=ON -DGLIMMERFLIGHT_TESTS=OFF
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)"

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores"
build-bench/bench/frame_bench "$@"

if [ "${FRAMES_ONLY:-0}" = 1 ]; then exit 0; fi

# Whole renders: 24 frames from the sample picture, written as PNG files;
# the best of three runs each (one for the slow baseline cases), with the
# peak memory and the bytes per frame of the last. The baseline stands for a
# plain single-threaded host: this program as it was at BASE_REV (default
# 14baa2e: one render thread, the renderer before any speed work, libpng
# with zlib at level 6 and the sub filter, one frame at a time). START_REV
# (default f943f0a) is the program as the second speed round found it, run
# with its defaults. "one core" is today's program held to one processor
# (taskset), which then runs one effect instance, one band thread and one
# writer.
base_rev=${BASE_REV:-14baa2e}
start_rev=${START_REV:-f943f0a}
# Builds the program of a commit into build-bench-REV (once).
build_rev() {
  local rev=$1 dir=build-bench-$1
  if [ ! -x "$dir/out/glimmerflight" ]; then
    rm -rf "$dir" && mkdir -p "$dir/src"
    git archive "$rev" | tar -x -C "$dir/src"
    # 14baa2e's list named a Windows-only source for every platform.
    if [ ! -e "$dir/src/cli/pipl_pe.cpp" ] && [ -e "$dir/src/cli/CMakeLists.txt" ]; then
      sed -i 's/ pipl_pe\.cpp)/)/' "$dir/src/cli/CMakeLists.txt"
    fi
    cmake -S "$dir/src" -B "$dir/out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMMERFLIGHT_TESTS=OFF >/dev/null
    cmake --build "$dir/out" -j "$(nproc 2>/dev/null || echo 2)" --target glimmerflight glimmerflight_effect >/dev/null
  fi
  echo "$dir/out/glimmerflight"
}
base=$(build_rev "$base_rev")
started=$(build_rev "$start_rev")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build-bench/bench/make_bench_input assets/sample.png 1920 1080 "$scratch/in1080.png"
build-bench/bench/make_bench_input assets/sample.png 7680 4320 "$scratch/in4320.png"
# Prints "seconds peak_KiB bytes_per_frame" for the best of RUNS runs.
measure() {
  local runs=$1 program=$2 input=$3
  shift 3
  local best="" peak=0 bytes=0
  for _ in $(seq "$runs"); do
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    local start end t
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    /usr/bin/time -f %M -o "$scratch/peak" $program render "$input" -o "$scratch/out/f_%04d.png" --frames 0:23 \
      --quiet "$@"
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    peak=$(cat "$scratch/peak")
  done
  bytes=$(($(cat "$scratch"/out/*.png | wc -c) / 24))
  echo "$best $peak $bytes"
}
echo
echo "| 24 frames | plain host | $start_rev | one core | default | speed-up ($start_rev) | speed-up | bytes per frame, plain / default | peak memory, plain / default |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for setting in "1080:" "1080:--grid 1" "1080:--blend 1" "1080:--size 400 --depth 16" "4320:"; do
  size=${setting%%:*}
  args=${setting#*:}
  slow=3
  case "$setting" in *400*|4320*) slow=1 ;; esac
  # shellcheck disable=SC2086
  read -r tb pb bb < <(measure "$slow" "$base" "$scratch/in$size.png" $args)
  # shellcheck disable=SC2086
  read -r ts _ _ < <(measure 3 "$started" "$scratch/in$size.png" $args)
  # shellcheck disable=SC2086
  read -r t1 _ _ < <(measure 3 "taskset -c 0 build-bench/glimmerflight" "$scratch/in$size.png" $args)
  # shellcheck disable=SC2086
  read -r td pd bd < <(measure 3 build-bench/glimmerflight "$scratch/in$size.png" $args)
  printf '| %sp %s | %.2f s | %.2f s | %.2f s | %.2f s | %.1f x | %.1f x | %d / %d (%.2f) | %d / %d MiB |\n' "$size" \
    "${args:-defaults}" "$tb" "$ts" "$t1" "$td" "$(echo "$tb / $ts" | bc -l)" "$(echo "$tb / $td" | bc -l)" "$bb" "$bd" \
    "$(echo "$bd / $bb" | bc -l)" $((pb / 1024)) $((pd / 1024))
done
