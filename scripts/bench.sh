#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them: the frame render and the
# PNG codec against the memory floor, then whole renders through the
# command-line host. Extra arguments go to the frame benchmark program (for
# example --benchmark_filter=1080p); FRAMES_ONLY=1 skips the whole renders,
# GOALS_ONLY=1 stops after the table of goals beside their floors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libpng-dev libdeflate-dev libopenimageio-dev libbenchmark-dev pkg-config bc time util-linux

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMMERFLIGHT_BENCH=ON -DGLIMMERFLIGHT_TESTS=OFF
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)"

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores"
build-bench/bench/frame_bench "$@"

if [ "${FRAMES_ONLY:-0}" = 1 ]; then exit 0; fi

# Each goal's figure beside its floor or baseline, measured here and now,
# with the command behind each (the PNG encode and input decode goals are in
# frame_bench's own goal table above). GOALS_ONLY=1 stops after them.
goals=$(mktemp -d)
trap 'rm -rf "$goals"' EXIT
g=build-bench/glimmerflight
build-bench/bench/make_bench_input assets/sample.png 1920 1080 "$goals/in.png"
# The best wall time of RUNS runs of a command, in seconds.
best_of() {
  local runs=$1 best="" start end t
  shift
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
render_to() {  # frames, then render options
  local frames=$1
  shift
  rm -rf "$goals/out" && mkdir "$goals/out"
  "$g" render "$goals/in.png" -o "$goals/out/f_%04d.png" --frames "$frames" --quiet "$@"
}
echo
echo "| goal | figure | floor or baseline | ratio | target | command |"
echo "|---|---:|---:|---:|---:|---|"
# The fixed part of a run: a one-frame run less one frame's share of a 24-frame run.
t1=$(best_of 5 render_to 0)
t24=$(best_of 5 render_to 0:23)
fixed=$(echo "$t1 - ($t24 - $t1) / 23" | bc -l)
printf '| fixed part of a 1080p run | %.1f ms | one frame of 24: %.1f ms | | <= 30 ms | `glimmerflight render in.png -o out/f_%%04d.png --frames 0` and `--frames 0:23` |\n' \
  "$(echo "$fixed * 1000" | bc -l)" "$(echo "($t24 - $t1) / 23 * 1000" | bc -l)"
# One processor: the processors a run keeps busy with every count at 1, beside taskset's one.
cpu_of() {
  rm -rf "$goals/out" && mkdir "$goals/out"
  /usr/bin/time -f "%e %U %S" -o "$goals/cpu" "$@" render "$goals/in.png" -o "$goals/out/f_%04d.png" \
    --frames 0:23 --quiet --jobs 1 --render-threads 1 --instances 1
  awk '{ printf "%.2f", ($2 + $3) / ($1 > 0 ? $1 : 1) }' "$goals/cpu"
}
ones=$(cpu_of "$g")
pinned=$(cpu_of taskset -c 0 "$g")
printf '| processors busy, --jobs 1 --render-threads 1 --instances 1 | %s | taskset -c 0: %s | | 1 | `glimmerflight render in.png -o out/f_%%04d.png --frames 0:23 --jobs 1 --render-threads 1 --instances 1` |\n' \
  "$ones" "$pinned"
# Scaling: 96 frames on the first N processors against N times the frame rate of one.
render_on() {  # a taskset processor list
  rm -rf "$goals/out" && mkdir "$goals/out"
  taskset -c "$1" "$g" render "$goals/in.png" -o "$goals/out/f_%04d.png" --frames 0:95 --quiet
}
all=$(nproc)
one=$(best_of 3 render_on 0)
for n in 2 "$all"; do
  tn=$(best_of 3 render_on "0-$((n - 1))")
  target=$([ "$n" = 2 ] && echo 90 || echo 80)
  printf '| scaling, 96 frames 1080p on %s processors | %.1f fps | %s x one processor: %.1f fps | %.0f %% | >= %s %% | `taskset -c 0-%s glimmerflight render in.png -o out/f_%%04d.png --frames 0:95` against `taskset -c 0` |\n' \
    "$n" "$(echo "96 / $tn" | bc -l)" "$n" "$(echo "$n * 96 / $one" | bc -l)" "$(echo "100 * $one / $tn / $n" | bc -l)" \
    "$target" "$((n - 1))"
done
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24 -frames:v 240 -pix_fmt yuv420p "$goals/clip.mp4"
  clip_png() { rm -rf "$goals/seq" && mkdir "$goals/seq" && "$g" render "$goals/clip.mp4" -o "$goals/seq/f_%04d.png" --quiet; }
  ffmpeg_png() { rm -rf "$goals/ff" && mkdir "$goals/ff" && ffmpeg -v error -i "$goals/clip.mp4" "$goals/ff/out_%04d.png"; }
  tc=$(best_of 3 clip_png)
  tf=$(best_of 3 ffmpeg_png)
  printf '| clip -> PNG sequence, 240 frames 1080p | %.2f s | ffmpeg -i clip.mp4 out_%%04d.png: %.2f s | %.2f | 1.2 | `glimmerflight render clip.mp4 -o seq/f_%%04d.png` |\n' \
    "$tc" "$tf" "$(echo "$tc / $tf" | bc -l)"
  # The floor: x264 with the same settings on the same star frames, raw RGB from memory.
  ffmpeg -v error -y -i "$goals/seq/f_%04d.png" -f rawvideo -pix_fmt rgb24 "$goals/frames.rgb"
  clip_mp4() { rm -f "$goals/out.mp4" && "$g" render "$goals/clip.mp4" -o "$goals/out.mp4" --quiet; }
  x264_floor() {
    ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -video_size 1920x1080 -framerate 24 -i "$goals/frames.rgb" \
      -vf scale=out_color_matrix=bt709:out_range=tv -c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p "$goals/floor.mp4"
  }
  tm=$(best_of 2 clip_mp4)
  tx=$(best_of 2 x264_floor)
  printf '| clip -> mp4, 240 frames 1080p | %.2f s | x264 on the raw star frames: %.2f s | %.2f | 1.15 | `glimmerflight render clip.mp4 -o out.mp4` |\n' \
    "$tm" "$tx" "$(echo "$tm / $tx" | bc -l)"
  rm -f "$goals/frames.rgb"
fi
# OpenEXR frames against PNG frames on every processor, and a one-frame
# OpenEXR run whole.
exr_to() {  # frames, then the extension
  rm -rf "$goals/out" && mkdir "$goals/out"
  "$g" render "$goals/in.png" -o "$goals/out/f_%04d.$2" --frames "$1" --quiet
}
te=$(best_of 3 exr_to 0:95 exr)
tp=$(best_of 3 exr_to 0:95 png)
printf '| OpenEXR (zip) frame rate, 96 frames 1080p | %.0f fps | PNG: %.0f fps | %.2f | >= 0.8 | `glimmerflight render in.png -o out/f_%%04d.exr --frames 0:95` |\n' \
  "$(echo "96 / $te" | bc -l)" "$(echo "96 / $tp" | bc -l)" "$(echo "$tp / $te" | bc -l)"
t1e=$(best_of 5 exr_to 0 exr)
t1p=$(best_of 5 exr_to 0 png)
printf '| one-frame 1080p OpenEXR run, whole | %.1f ms | to PNG: %.1f ms | %.2f | <= 30 ms | `glimmerflight render in.png -o out/f_%%04d.exr --frames 0` |\n' \
  "$(echo "$t1e * 1000" | bc -l)" "$(echo "$t1p * 1000" | bc -l)" "$(echo "$t1e / $t1p" | bc -l)"
# Peak memory of 24 frames at the defaults, 1080p and 2160p.
build-bench/bench/make_bench_input assets/sample.png 3840 2160 "$goals/in2160.png"
peak_of() {  # input
  rm -rf "$goals/out" && mkdir "$goals/out"
  /usr/bin/time -f %M -o "$goals/peak" "$g" render "$1" -o "$goals/out/f_%04d.png" --frames 0:23 --quiet
  echo $(($(cat "$goals/peak") / 1024))
}
printf '| peak memory, 24 frames 1080p defaults | %s MiB | | | <= 100 MiB | `glimmerflight render in.png -o out/f_%%04d.png --frames 0:23` |\n' \
  "$(peak_of "$goals/in.png")"
printf '| peak memory, 24 frames 2160p defaults | %s MiB | | | <= 250 MiB | the same from a 3840 x 2160 input |\n' \
  "$(peak_of "$goals/in2160.png")"
# WebAssembly against native on one thread, on full-size frames; the frame
# hashes must be the same.
if command -v emcmake >/dev/null && command -v node >/dev/null && [ -x build-bench/bench/web_frame_bench ]; then
  (
    unset EM_CACHE
    export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
    JOBS=$(nproc 2>/dev/null || echo 2) scripts/build-web.sh >/dev/null
    w=build-web
    em++ -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -fwasm-exceptions -msimd128 -std=c++17 -I. bench/web_frame_bench.cpp \
      $w/web/libglimmer_web_host.a $w/web/libglimmer_sha256.a $w/imageio/libglimmer_imageio.a \
      $w/hostkit/libglimmer_hostkit.a $w/render/libglimmer_render.a $w/parallel/libglimmer_parallel.a -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 \
      -sENVIRONMENT=node -sEXIT_RUNTIME=1 -o $w/web_frame_bench.js
  )
  # Three rounds, the builds in turn, so that a busy spell of the machine
  # falls on both; each scene's best of all rounds.
  : >"$goals/native.all"
  : >"$goals/wasm.all"
  for _ in 1 2 3; do
    GLIMMERFLIGHT_RENDER_THREADS=1 build-bench/bench/web_frame_bench 7 >>"$goals/native.all"
    node --no-experimental-fetch build-web/web_frame_bench.js 7 >>"$goals/wasm.all"
  done
  best_scenes() {  # lines "hash ms ms scene...", in the order of the first round
    awk '{ key = $1; for (i = 4; i <= NF; i++) key = key " " $i
           if (!(key in best)) { order[++n] = key; best[key] = $2 } else if ($2 + 0 < best[key] + 0) best[key] = $2 }
         END { for (i = 1; i <= n; i++) { split(order[i], f, " "); rest = substr(order[i], length(f[1]) + 2)
               print f[1], best[order[i]], "ms", rest } }' "$1"
  }
  best_scenes "$goals/native.all" >"$goals/native.txt"
  best_scenes "$goals/wasm.all" >"$goals/wasm.txt"
  if ! diff <(cut -d' ' -f1,4- "$goals/native.txt") <(cut -d' ' -f1,4- "$goals/wasm.txt") >/dev/null; then
    echo "the WebAssembly frames differ from the native ones" >&2
    exit 1
  fi
  paste -d'|' "$goals/wasm.txt" "$goals/native.txt" | while IFS='|' read -r wl nl; do
    wms=$(echo "$wl" | cut -d' ' -f2)
    nms=$(echo "$nl" | cut -d' ' -f2)
    printf '| WebAssembly, %s | %.2f ms | native, one thread: %.2f ms | %.2f | 1.3 | `node build-web/web_frame_bench.js 7`, three rounds in turn with the native build |\n' \
      "$(echo "$wl" | cut -d' ' -f4-)" "$wms" "$nms" "$(echo "$wms / $nms" | bc -l)"
  done
fi
if [ "${GOALS_ONLY:-0}" = 1 ]; then exit 0; fi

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
trap 'rm -rf "$scratch" "$goals"' EXIT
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
