#!/usr/bin/env bash
# Builds the playground site into build-web/site with emcc (Debian's
# emscripten package): serve that folder and open index.html.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v emcmake >/dev/null; then
  echo "build-web.sh: emcmake not found; install Debian's emscripten package" >&2
  exit 1
fi
# Debian's emscripten keeps its prebuilt system libraries in its own cache;
# a cache set elsewhere would be rebuilt and fail.
unset EM_CACHE
# emcc's optimiser needs node's modules from Debian's folder.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake --preset web
cmake --build --preset web -j "${JOBS:-8}"
echo "site: $PWD/build-web/site"
