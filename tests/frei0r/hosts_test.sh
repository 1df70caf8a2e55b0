#!/usr/bin/env bash
# The frei0r module inside the stock programs (ffmpeg, melt, gst-launch-1.0):
# every decoded RGBA frame must equal the command-line host's frame for the
# same picture, rate and controls.
#   hosts_test.sh MODULE_DIR GLIMMERFLIGHT SOURCE_PNG CASE
# Exit 77 (skipped) with the reason when a program is missing.
set -euo pipefail
module_dir=$1 cli=$2 source_png=$3 case=$4

. "$(dirname "$0")/host_test_lib.sh"

need ffmpeg ffmpeg
start_work "$module_dir"
frames=48

# picture W H: the sample scaled, as 8-bit RGBA.
picture() {
  width=$1 height=$2
  ffmpeg -v error -y -i "$source_png" -vf "scale=$width:$height" -pix_fmt rgba in.png
}

# expect FPS [render options...]: the command-line host's frames as raw RGBA.
expect() {
  local fps=$1
  shift
  "$cli" render in.png --frames 0:$((frames - 1)) --fps "$fps" --depth 8 -o 'cli_%04d.png' "$@" >/dev/null
  ffmpeg -v error -y -i 'cli_%04d.png' -f rawvideo -pix_fmt rgba expected.rgba
}

# compare FILE: frame by frame against expected.rgba.
compare() {
  local got=$1 frame_bytes=$((width * height * 4))
  local want_size got_size
  want_size=$(stat -c %s expected.rgba)
  got_size=$(stat -c %s "$got")
  [ "$want_size" -eq $((frames * frame_bytes)) ] || fail "the command-line host gave $want_size bytes"
  [ "$got_size" -eq "$want_size" ] || fail "$got has $((got_size / frame_bytes)) frames, not $frames"
  # A case whose stars do not move would not show a fault in time.
  if cmp -s -n $frame_bytes -i 0:$(((frames - 1) * frame_bytes)) expected.rgba expected.rgba; then
    fail "the first and last expected frames are the same: the case shows no motion"
  fi
  local diff
  if ! diff=$(cmp expected.rgba "$got" 2>&1); then
    local byte=${diff##*byte }
    byte=${byte%%,*}
    fail "frame $(((byte - 1) / frame_bytes)) differs from the command-line host's ($diff)"
  fi
  echo "$case: $frames frames of ${width}x$height identical"
}

# ffmpeg_run RATE FILTER_ARGS [extra filters before]: the module in ffmpeg.
ffmpeg_run() {
  local rate=$1 params=$2 before=${3:-}
  ffmpeg -v error -y -framerate "$rate" -loop 1 -i in.png -frames:v $frames \
    -vf "${before}frei0r@glimmer=glimmerflight${params:+:$params}" -f rawvideo -pix_fmt rgba got.rgba
}

# sendcmd file: Speed to 3 from frame 12 and to -2 from frame 24, each given
# half a frame early so that no time has to match to the last digit.
speed_commands() {
  local rate=$1
  awk -v r="$rate" 'BEGIN {
    split(r, p, "/"); d = (p[2] == "" ? 1 : p[2]) / p[1];
    printf "%.6f frei0r@glimmer filter_params 0.505|0.8;\n", 11.5 * d;
    printf "%.6f frei0r@glimmer filter_params 0.505|0.3;\n", 23.5 * d;
  }' >commands.txt
}

# melt_profile RATE_NUM RATE_DEN: a profile of the picture's size.
melt_profile() {
  cat >profile.txt <<EOF
description=test
frame_rate_num=$1
frame_rate_den=$2
width=$width
height=$height
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$width
display_aspect_den=$height
colorspace=709
EOF
}

# melt_run [filter properties...] -- [consumer properties...]
melt_run() {
  local filter=() consumer=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do filter+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  consumer=("$@")
  melt -quiet -profile profile.txt in.png out=$((frames - 1)) -filter frei0r.glimmerflight "${filter[@]}" \
    -consumer avformat:got.rgba f=rawvideo pix_fmt=rgba "${consumer[@]}" </dev/null >melt.log 2>&1 ||
    fail "melt failed: $(tail -3 melt.log)"
}

# gst_run RATE [element properties...]
gst_run() {
  local rate=$1
  shift
  export GST_REGISTRY=$work/registry.bin
  gst-launch-1.0 -q filesrc location=in.png ! pngdec ! imagefreeze num-buffers=$frames ! \
    "video/x-raw,framerate=$rate" ! videoconvert ! video/x-raw,format=RGBA ! \
    frei0r-filter-glimmerflight "$@" ! videoconvert ! video/x-raw,format=RGBA ! filesink location=got.rgba \
    </dev/null >gst.log 2>&1 || fail "gst-launch-1.0 failed: $(tail -3 gst.log)"
  # A property that exists no more is ignored with a warning; say so.
  if grep -q "no property" gst.log; then fail "$(grep "no property" gst.log)"; fi
}
need_gst() {
  need gst-launch-1.0 gstreamer1.0-tools
  GST_REGISTRY=$work/registry.bin gst-inspect-1.0 frei0r-filter-glimmerflight >/dev/null 2>&1 ||
    skip "GStreamer's frei0r elements are missing (Debian package gstreamer1.0-plugins-bad)"
}

# The other five controls away from their defaults, for the module and for
# the command line (unit = (v - low) / (high - low), Phase in turns).
controls_units="0.5075|0.35|0.125|0.0322580645|0.4736842105|0.25"
controls_cli=(--scatter 150 --speed -1.5 --phase 45 --grid 2 --size 200 --blend 0.25)

case $case in
  ffmpeg-constant-*)
    rate=${case#ffmpeg-constant-}
    rate=${rate/_//}
    picture 160 90
    expect "$rate"
    ffmpeg_run "$rate" ""
    compare got.rgba
    ;;
  ffmpeg-sendcmd-*)
    rate=${case#ffmpeg-sendcmd-}
    rate=${rate/_//}
    picture 160 90
    speed_commands "$rate"
    expect "$rate" --speed 0=1,11=1,12=3,23=3,24=-2
    ffmpeg_run "$rate" "" "sendcmd=f=commands.txt,"
    compare got.rgba
    ;;
  ffmpeg-controls-*)
    rate=${case#ffmpeg-controls-}
    rate=${rate/_//}
    picture 176 96
    expect "$rate" "${controls_cli[@]}"
    ffmpeg_run "$rate" "$controls_units"
    compare got.rgba
    ;;
  ffmpeg-bad-values)
    # NaN: the default; -3 and 250 clamped (Phase: turns up to the 16.16
    # range); an empty field is 0.0 in ffmpeg.
    picture 160 90
    expect 25 --scatter 100 --speed -5 --phase 32767.9999847412109375 --grid 1 --size 400 --blend 0
    ffmpeg_run 25 "nan|-3|250||250|-3"
    compare got.rgba
    ;;
  melt-sequential)
    need melt melt
    picture 160 90
    melt_profile 25 1
    expect 25 "${controls_cli[@]}"
    melt_run Scatter=0.5075 Speed=0.35 Phase=0.125 "Grid Spacing=0.0322580645" Size=0.4736842105 \
      "Blend w. Original=0.25"
    compare got.rgba
    ;;
  melt-odd-keyframes)
    # Speed by name with keyframes (1 at frame 0 to 4 at frame 24, then 4),
    # Scatter by index, on an odd width at 30000/1001.
    need melt melt
    picture 161 91
    melt_profile 30000 1001
    expect 30000/1001 --speed 0=1,24=4 --scatter 80
    melt_run "Speed=0=0.6;24=0.9" 0=0.504
    compare got.rgba
    ;;
  melt-parallel)
    need melt melt
    picture 160 90
    melt_profile 25 1
    expect 25 --speed 2.5
    melt_run Speed=0.75 -- real_time=-4
    compare got.rgba
    ;;
  melt-bad-values)
    need melt melt
    picture 160 90
    melt_profile 24 1
    expect 24 --scatter 100 --speed 5 --phase -1080 --size 20
    melt_run 0=nan Speed=250 2=-3 Size=-3
    compare got.rgba
    ;;
  gst-constant)
    need_gst
    picture 160 90
    expect 24
    gst_run 24/1
    compare got.rgba
    ;;
  gst-controls)
    need_gst
    picture 160 90
    expect 30000/1001 "${controls_cli[@]}"
    gst_run 30000/1001 scatter=0.5075 speed=0.35 phase=0.125 grid-spacing=0.0322580645 size=0.4736842105 \
      blend-w--original=0.25
    compare got.rgba
    ;;
  gst-bad-values)
    # GStreamer refuses values outside 0..1 and NaN: those controls keep
    # their defaults.
    need_gst
    picture 160 90
    expect 25 --size 96
    gst_run 25/1 speed=250 phase=nan scatter=-3 size=0.2
    compare got.rgba
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
