#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz and runs each for a bounded time
# (FUZZ_SECONDS, default 30) from its committed corpus. Any crash, sanitizer
# finding, leak or input slower than FUZZ_TIMEOUT seconds fails the run; the
# input that did it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
timeout=${FUZZ_TIMEOUT:-10}
jobs=$(nproc 2>/dev/null || echo 2)
targets=(effect_fuzzer png_fuzzer png_writer_fuzzer exr_run_deflate_fuzzer cli_fuzzer pipl_fuzzer ffprobe_fuzzer)

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"

mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  # New inputs go to a scratch folder; the committed corpus is only read.
  work=build-fuzz/corpus/$target
  rm -rf "$work"
  mkdir -p "$work"
  log=build-fuzz/$target.log
  echo "== $target: ${seconds}s"
  if ! "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target failed; the input is in build-fuzz/artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "$log" || true
done
