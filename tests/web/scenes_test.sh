#!/bin/sh
# The page host's table of scenes rendered natively and under node from the
# WebAssembly build: every frame hash must be the same.
# Usage: scenes_test.sh NATIVE_RUNNER WASM_RUNNER_JS
set -eu
native=$1 wasm=$2
command -v node >/dev/null || { echo "skipped: node not found"; exit 77; }
[ -f "$wasm" ] || { echo "skipped: no web build at $wasm (run scripts/build-web.sh)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$native" > "$dir/native.txt"
# node's own fetch cannot read the module beside the script; its file reader can.
if ! node --no-experimental-fetch "$wasm" > "$dir/wasm.txt"; then
  echo "the WebAssembly runner failed (a throw the effect did not catch ends the module)"
  cat "$dir/wasm.txt"
  exit 1
fi
grep -E '^[0-9a-f]{64} ' "$dir/native.txt" > "$dir/frames.txt" || true
lines=$(wc -l < "$dir/frames.txt")
[ "$lines" -ge 10 ] || { echo "the native runner printed $lines scenes"; cat "$dir/native.txt"; exit 1; }
# Different scenes must make different frames, or the host ignored its values.
distinct=$(cut -d' ' -f1 "$dir/frames.txt" | sort -u | wc -l)
[ "$distinct" -eq "$lines" ] || { echo "only $distinct distinct frames in $lines scenes"; cat "$dir/native.txt"; exit 1; }
# Every callback that was made to throw did, and the effect refused that frame.
thrown=$(grep -c '^thrown refused: .*error' "$dir/native.txt" || true)
[ "$thrown" -eq 3 ] || { echo "$thrown of 3 throwing callbacks were refused"; cat "$dir/native.txt"; exit 1; }
if ! diff -u "$dir/native.txt" "$dir/wasm.txt"; then
  echo "the WebAssembly frames differ from the native ones"
  exit 1
fi
echo "$lines scenes, identical frames natively and in WebAssembly"
