#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them; extra arguments go to
# the benchmark program (for example --benchmark_filter=1080p).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libpng-dev libbenchmark-dev pkg-config

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMMERFLIGHT_BENCH=ON -DGLIMMERFLIGHT_TESTS=OFF
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)"

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores"
build-bench/bench/frame_bench "$@"
