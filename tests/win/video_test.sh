#!/bin/sh
# Video output of the Windows program under wine, with a stand-in encoder
# built here with mingw-w64: no encoder on the PATH, frames piped to it equal
# to the Linux program's, awkward output names, a failing encoder.
#   video_test.sh WINE WIN_BUILD PREFIX_FILE MINGW_CC SAMPLE_MAKER LINUX_PROGRAM LINUX_MODULE
# Exit 77 (skipped) without wine, the Windows build, its prefix or mingw-w64.
set -u
wine=${1:-} winBuild=${2:-} prefixFile=$3 cc=${4:-} sampleMaker=$5 linuxProgram=$6 linuxModule=$7
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "wine64 is not installed (package wine64): the Windows video test is skipped"; exit 77
fi
if [ -z "$winBuild" ] || [ ! -f "$winBuild/glimmerflight.exe" ]; then
  echo "no Windows build (${winBuild:-none configured}): the Windows video test is skipped"; exit 77
fi
if [ -z "$cc" ] || [ ! -x "$cc" ]; then
  echo "no mingw-w64 C compiler (package gcc-mingw-w64-x86-64-posix): the Windows video test is skipped"; exit 77
fi
if [ ! -f "$prefixFile" ]; then
  echo "no wine prefix was started: the Windows video test is skipped"; exit 77
fi
WINEPREFIX=$(cat "$prefixFile")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d /tmp/glimmerflight-ship-winvideo.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir "$work/bin" "$work/empty" "$work/out"
"$cc" -O1 -o "$work/bin/ffmpeg.exe" "$(dirname "$0")/fake_encoder.c" || fail "building the stand-in encoder"
"$sampleMaker" "$work/in.png" 40 >/dev/null || fail "sample picture"
printf '#!/bin/sh\nfor a; do last=$a; done\ncat > "${last#file:}"\n' >"$work/empty/linux-ffmpeg"
mkdir "$work/linux" && cp "$work/empty/linux-ffmpeg" "$work/linux/ffmpeg" && chmod +x "$work/linux/ffmpeg"
rm "$work/empty/linux-ffmpeg"
winexe() { ( cd "$work/out" && timeout 60 "$wine" "$winBuild/glimmerflight.exe" "$@" ); }
frames="--frames 1:3 --scatter 25 --background #336699 --quiet"

# No encoder on the PATH: exit status 2, the advice, and no file.
WINEPATH='Z:'"$(echo "$work/empty" | tr / '\\')" winexe render ../in.png -o v.mp4 $frames \
  --effect "$winBuild/Glimmerflight.aex" >"$work/log" 2>&1
code=$?
[ $code = 2 ] || { cat "$work/log"; fail "without an encoder: exit status $code, expected 2"; }
grep -q "output needs ffmpeg, which is not on the PATH; install it" "$work/log" || { cat "$work/log"; fail "message"; }
[ -z "$(ls -A "$work/out")" ] || fail "without an encoder: files left: $(ls -A "$work/out")"

# The frames piped by the Windows program equal the Linux program's.
PATH="$work/linux:/usr/bin:/bin" "$linuxProgram" render "$work/in.png" -o "$work/linux.mp4" $frames \
  --effect "$linuxModule" || fail "Linux run with the stand-in encoder"
winPath='Z:'"$(echo "$work/bin" | tr / '\\')"
for name in "plain.mp4" "with space.mp4" "semi;colon.gif" "-leading-dash.mov" "it's.webm"; do
  WINEPATH=$winPath FAKE_ENCODER_ARGS='Z:'"$(echo "$work/args" | tr / '\\')" winexe render ../in.png -o "$name" \
    $frames --effect "$winBuild/Glimmerflight.aex" >"$work/log" 2>&1 || { cat "$work/log"; fail "$name: render"; }
  [ "$(ls -A "$work/out")" = "$name" ] || fail "$name: files in the output folder: $(ls -A "$work/out")"
  # The encoder writes into the temporary the program made, a random name beside the output.
  tail -n 1 "$work/args" | tr -d '\r' | grep -qx 'file:\.gf-[a-z0-9]\{16\}\.tmp' ||
    fail "$name: last argument $(tail -n 1 "$work/args")"
  # With a background every format gets the same opaque frames.
  cmp "$work/out/$name" "$work/linux.mp4" || fail "$name: other frames than Linux"
  rm -f "$work/out/$name"
done

# A failing encoder: exit status 1, its last line, and no file.
WINEPATH=$winPath FAKE_ENCODER_FAIL=1 winexe render ../in.png -o v.mp4 --frames 0:20 --quiet \
  --effect "$winBuild/Glimmerflight.aex" >"$work/log" 2>&1
code=$?
[ $code = 1 ] || { cat "$work/log"; fail "failing encoder: exit status $code, expected 1"; }
grep -q "video encoder failed: exit status 1: fake encoder: disk on fire; no video written" "$work/log" ||
  { cat "$work/log"; fail "failing encoder message"; }
[ -z "$(ls -A "$work/out")" ] || fail "failing encoder: files left: $(ls -A "$work/out")"
# encode: PNG frames of the Linux program into a video sends the encoder the
# same bytes from the Windows program as from the Linux one.
mkdir "$work/frames"
"$linuxProgram" render "$work/in.png" -o "$work/frames/f_%02d.png" --frames 1:3 --scatter 25 --quiet \
  --effect "$linuxModule" || fail "Linux frames for encode"
PATH="$work/linux:/usr/bin:/bin" "$linuxProgram" encode "$work/frames/f_%02d.png" --frames 1:3 \
  --background '#336699' -o "$work/linux-encode.mp4" --quiet || fail "Linux encode with the stand-in encoder"
WINEPATH=$winPath winexe encode ../frames/f_%02d.png --frames 1:3 --background '#336699' -o encoded.mp4 \
  --quiet >"$work/log" 2>&1 || { cat "$work/log"; fail "encode under wine"; }
cmp "$work/out/encoded.mp4" "$work/linux-encode.mp4" || fail "encode: other frames than Linux"
rm -f "$work/out/encoded.mp4"

echo "all checks passed"
