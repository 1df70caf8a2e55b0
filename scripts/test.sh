#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libgtest-dev libgmock-dev libpng-dev libdeflate-dev zlib1g-dev pngcheck libopenimageio-dev libopenexr-dev libbenchmark-dev pkg-config \
  clang-14 libclang-rt-14-dev dpkg-dev

# Video output (ffmpeg, ffprobe) and the Windows installer (makensis, needed
# before the Windows build is configured); without them their tests report
# themselves skipped, with the reason.
scripts/deps.sh ffmpeg || echo "warning: ffmpeg could not be installed; the video tests will be skipped" >&2
scripts/deps.sh openimageio-tools pngcheck ||
  echo "warning: openimageio-tools or pngcheck could not be installed; the tests that read files back with them will be skipped" >&2
scripts/deps.sh nsis || echo "warning: nsis could not be installed; the installer test will be skipped" >&2
# Checks of the packages as a distribution sees them: Debian's lintian, man
# and groff for the manual page, bash-completion's loader, and icoutils to
# read the installer's icon and version resource.
scripts/deps.sh lintian groff man-db bash-completion icoutils ||
  echo "warning: lintian, groff, man-db, bash-completion or icoutils could not be installed; their package tests will be skipped" >&2
# The frei0r header (needed to build the frei0r module) and the programs that
# load it; without them the frei0r tests report themselves skipped.
scripts/deps.sh frei0r-plugins-dev || echo "warning: frei0r-plugins-dev could not be installed; the frei0r module is not built" >&2
scripts/deps.sh melt || echo "warning: melt could not be installed; the melt tests will be skipped" >&2
# The editors' own files (Kdenlive's effects, Shotcut's controls, Flowblade's
# filter file) that the generated descriptions are checked against, qmllint,
# and Kdenlive's renderer for its project test.
scripts/deps.sh kdenlive kdenlive-data shotcut-data flowblade qtdeclarative5-dev-tools ||
  echo "warning: kdenlive, shotcut-data, flowblade or qtdeclarative5-dev-tools could not be installed; their editor tests will be skipped" >&2
scripts/deps.sh gstreamer1.0-plugins-bad gstreamer1.0-tools ||
  echo "warning: GStreamer's frei0r elements could not be installed; the gst-launch-1.0 tests will be skipped" >&2
# The farm tests run on a throwaway one-node Slurm cluster (scripts/slurm-local.sh).
# The Python module (built when these are present) and its tests.
scripts/deps.sh python3-dev pybind11-dev python3-numpy python3-pytest ||
  echo "warning: python3-dev, pybind11-dev, python3-numpy or python3-pytest could not be installed; the Python module is not built and its tests are skipped" >&2
# The tests on several nodes put each node in a network namespace (ip).
scripts/deps.sh slurm-wlm munge iproute2 ||
  echo "warning: slurm-wlm, munge or iproute2 could not be installed; the farm tests will be skipped" >&2

jobs=$(nproc 2>/dev/null || echo 2)

# The Windows x64 plug-in, cross-compiled with mingw-w64; the Linux build's
# tests check it, and run it under wine. Without these packages those tests
# report themselves skipped, with the reason.
scripts/deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 ||
  echo "warning: mingw-w64 or wine64 could not be installed; the Windows tests will be skipped" >&2
win_build=
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v x86_64-w64-mingw32-windres >/dev/null; then
  cmake --preset win
  cmake --build --preset win -j "$jobs"
  win_build=$PWD/build-win
fi

# The playground site, built with emcc, and what its browser test drives
# (chromium, puppeteer-core from npm). Without them the web tests report
# themselves skipped, with the reason.
scripts/deps.sh emscripten chromium || echo "warning: emscripten or chromium could not be installed; the web tests will be skipped" >&2
command -v node >/dev/null || scripts/deps.sh nodejs || echo "warning: node could not be installed; the web tests will be skipped" >&2
command -v npm >/dev/null || scripts/deps.sh npm || echo "warning: npm could not be installed; the browser test will be skipped" >&2
web_build=
if command -v emcmake >/dev/null && JOBS=$jobs scripts/build-web.sh; then
  web_build=$PWD/build-web
  scripts/web-test-tools.sh || echo "warning: puppeteer-core could not be installed; the browser test will be skipped" >&2
fi

cmake --preset release -DGLIMMERFLIGHT_WIN_BUILD_DIR="$win_build" -DGLIMMERFLIGHT_WEB_BUILD_DIR="${web_build:-none}"
cmake --build --preset release -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
# any finding stops the test that made it and fails the run (GCC leaves
# float-to-integer overflow out of "undefined", so it is named too).
cmake --preset asan -DGLIMMERFLIGHT_WIN_BUILD_DIR="$win_build" -DGLIMMERFLIGHT_WEB_BUILD_DIR="${web_build:-none}"
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The tests of threads and of effect instances at once (the frei0r module's
# instances on threads, two kit hosts rendering together) under
# ThreadSanitizer, built with clang: GCC's load-time clones of the kit's
# blend crash before ThreadSanitizer starts.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLIMMERFLIGHT_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target frei0r_module_tests hostkit_tests glimmerflight_frei0r
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan

# The fuzz targets, built with clang and run for a bounded time each.
fuzz/run.sh
