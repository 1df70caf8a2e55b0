#!/usr/bin/env bash
# The filter in the editors' own project files: a Kdenlive project and a
# Shotcut project, written with each editor's conventions (its properties,
# its clock-time keyframes, the values its panel stores), rendered by melt.
# Every frame must equal the command-line host's frame for the same values.
# Both editors store a number they set with six significant digits (Size 100
# is saved as 0.210526, which is Size 99.99988), so the projects hold the
# numbers as the editors write them and the command line gets their values.
#   editor_projects_test.sh MODULE_DIR GLIMMERFLIGHT SOURCE_PNG CASE
# CASE: kdenlive, kdenlive-render (the same project by Kdenlive's own
# renderer) or shotcut.
# Exit 77 (skipped) with the reason when melt or ffmpeg is missing.
set -euo pipefail
module_dir=$1 cli=$2 source_png=$3 case=$4

. "$(dirname "$0")/host_test_lib.sh"

need ffmpeg ffmpeg
need melt melt
start_work "$module_dir"
frames=48

# An opaque picture, as a video clip is: the editors lay every track over a
# black ground, which leaves opaque pixels as they are.
width=160 height=90
ffmpeg -v error -y -i "$source_png" -vf "scale=$width:$height,format=rgb24" -pix_fmt rgba in.png

# expect FPS [render options...]: the command-line host's frames as raw RGBA.
expect() {
  local fps=$1
  shift
  "$cli" render in.png --frames 0:$((frames - 1)) --fps "$fps" --depth 8 -o 'cli_%04d.png' "$@" >/dev/null
  ffmpeg -v error -y -i 'cli_%04d.png' -f rawvideo -pix_fmt rgba expected.rgba
}

# render PROJECT: melt plays the project as the editors' render does.
render() {
  melt -quiet "$1" -consumer avformat:got.rgba f=rawvideo pix_fmt=rgba </dev/null >melt.log 2>&1 ||
    fail "melt failed: $(tail -3 melt.log)"
  # A property melt does not know is ignored silently; the filter must have run.
  grep -q "frei0r.glimmerflight" "$1" || fail "the project has no Glimmerflight filter"
}

compare() {
  local frame_bytes=$((width * height * 4)) want_size got_size
  want_size=$(stat -c %s expected.rgba)
  got_size=$(stat -c %s got.rgba)
  [ "$want_size" -eq $((frames * frame_bytes)) ] || fail "the command-line host gave $want_size bytes"
  [ "$got_size" -eq "$want_size" ] || fail "melt gave $((got_size / frame_bytes)) frames, not $frames"
  if cmp -s -n $frame_bytes -i 0:$(((frames - 1) * frame_bytes)) expected.rgba expected.rgba; then
    fail "the first and last expected frames are the same: the case shows no motion"
  fi
  # The filter must have changed the picture, or an ignored filter would pass.
  ffmpeg -v error -y -i in.png -f rawvideo -pix_fmt rgba plain.rgba
  if cmp -s -n $frame_bytes -i $((frame_bytes * 5)):0 expected.rgba plain.rgba; then
    fail "frame 5 is the unchanged picture: the case does not show the filter"
  fi
  local diff
  if ! diff=$(cmp expected.rgba got.rgba 2>&1); then
    local byte=${diff##*byte }
    byte=${byte%%,*}
    fail "frame $(((byte - 1) / frame_bytes)) differs from the command-line host's ($diff)"
  fi
  echo "$case: $frames frames of ${width}x$height identical"
}

# profile NUM DEN: the <profile> element both editors write.
profile() {
  echo "  <profile description=\"${width}x$height $1/$2\" width=\"$width\" height=\"$height\" progressive=\"1\"" \
    "sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"$width\" display_aspect_den=\"$height\"" \
    "frame_rate_num=\"$1\" frame_rate_den=\"$2\" colorspace=\"709\"/>"
}

case $case in
  kdenlive | kdenlive-render)
    # Kdenlive 22.12: its effect file's parameters are "animated", so every
    # value is a keyframe string in clock time, stored as the frei0r double
    # (shown value / factor). Speed 1 -> 4 over frames 0..24, Scatter 0 ->
    # 150 over frames 0..47, Phase 45 degrees, Size 150 (0.342105, which is
    # 149.9999), Blend 25 %.
    expect 25 --speed 0=1,24=4 --scatter 0=0,47=150 --phase 45 --size 149.9999 --blend 0.25
    cat >project.kdenlive <<EOF
<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0" root="$work">
$(profile 25 1)
  <producer id="producer0" in="00:00:00.000" out="00:00:01.880">
    <property name="length">48</property>
    <property name="eof">pause</property>
    <property name="resource">in.png</property>
    <property name="ttl">25</property>
    <property name="aspect_ratio">1</property>
    <property name="meta.media.progressive">1</property>
    <property name="seekable">1</property>
    <property name="mlt_service">qimage</property>
    <property name="kdenlive:clipname"/>
    <property name="kdenlive:clip_type">2</property>
    <property name="kdenlive:id">2</property>
    <property name="kdenlive:folderid">-1</property>
    <property name="kdenlive:duration">00:00:01.920</property>
  </producer>
  <playlist id="main_bin">
    <property name="kdenlive:docproperties.version">1.04</property>
    <property name="kdenlive:docproperties.kdenliveversion">22.12.3</property>
    <property name="kdenlive:docproperties.profile">${width}x${height}_25</property>
    <property name="xml_retain">1</property>
    <entry producer="producer0" in="00:00:00.000" out="00:00:01.880"/>
  </playlist>
  <producer id="black_track" in="00:00:00.000" out="00:00:01.880">
    <property name="length">2147483647</property>
    <property name="eof">continue</property>
    <property name="resource">black</property>
    <property name="aspect_ratio">1</property>
    <property name="mlt_service">color</property>
    <property name="kdenlive:playlistid">black_track</property>
    <property name="mlt_image_format">rgba</property>
    <property name="set.test_audio">0</property>
  </producer>
  <producer id="producer1" in="00:00:00.000" out="00:00:01.880">
    <property name="length">48</property>
    <property name="eof">pause</property>
    <property name="resource">in.png</property>
    <property name="ttl">25</property>
    <property name="aspect_ratio">1</property>
    <property name="meta.media.progressive">1</property>
    <property name="seekable">1</property>
    <property name="mlt_service">qimage</property>
    <property name="kdenlive:id">2</property>
    <property name="kdenlive:clip_type">2</property>
  </producer>
  <playlist id="playlist0">
    <property name="kdenlive:audio_track">0</property>
    <entry producer="producer1" in="00:00:00.000" out="00:00:01.880">
      <property name="kdenlive:id">2</property>
      <filter id="filter0">
        <property name="mlt_service">frei0r.glimmerflight</property>
        <property name="kdenlive_id">frei0r.glimmerflight</property>
        <property name="Scatter">00:00:00.000=0.5;00:00:01.880=0.5075</property>
        <property name="Speed">00:00:00.000=0.6;00:00:00.960=0.9</property>
        <property name="Phase">00:00:00.000=0.125</property>
        <property name="Grid Spacing">00:00:00.000=0.0967742</property>
        <property name="Size">00:00:00.000=0.342105</property>
        <property name="Blend w. Original">00:00:00.000=0.25</property>
        <property name="kdenlive:collapsed">0</property>
      </filter>
    </entry>
  </playlist>
  <playlist id="playlist1">
    <property name="kdenlive:audio_track">0</property>
  </playlist>
  <tractor id="tractor0" in="00:00:00.000" out="00:00:01.880">
    <property name="kdenlive:trackheight">67</property>
    <property name="kdenlive:timeline_active">1</property>
    <property name="kdenlive:collapsed">0</property>
    <property name="kdenlive:thumbs_format"/>
    <property name="kdenlive:audio_rec"/>
    <track hide="audio" producer="playlist0"/>
    <track hide="audio" producer="playlist1"/>
  </tractor>
  <tractor id="tractor_main" global_feed="1" in="00:00:00.000" out="00:00:01.880">
    <property name="kdenlive:projectTractor">1</property>
    <track producer="black_track"/>
    <track producer="tractor0"/>
    <transition id="transition0">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="compositing">0</property>
      <property name="distort">0</property>
      <property name="rotate_center">0</property>
      <property name="mlt_service">qtblend</property>
      <property name="kdenlive_id">qtblend</property>
      <property name="internal_added">237</property>
      <property name="always_active">1</property>
    </transition>
  </tractor>
</mlt>
EOF
    if [ "$case" = kdenlive-render ]; then
      # Kdenlive's own renderer runs a render script: the project with a
      # consumer, which it removes when done.
      command -v kdenlive_render >/dev/null 2>&1 || skip "kdenlive_render is not installed (Debian package kdenlive)"
      sed "s|</mlt>|  <consumer mlt_service=\"avformat\" target=\"$work/got.rgba\" f=\"rawvideo\" pix_fmt=\"rgba\"/>\n</mlt>|" \
        project.kdenlive >render.mlt
      QT_QPA_PLATFORM=offscreen kdenlive_render "$(command -v melt)" "$work/render.mlt" "$work/got.rgba" \
        </dev/null >render.log 2>&1 || fail "kdenlive_render failed: $(tail -3 render.log)"
      [ -f got.rgba ] || fail "kdenlive_render wrote nothing: $(tail -3 render.log)"
    else
      render project.kdenlive
    fi
    compare
    ;;
  shotcut)
    # Shotcut 22.12: the filter on the clip's producer, controls by frei0r
    # index, keyframes in clock time with "=" for linear; its panel stores
    # the frei0r double of each shown value. At 24 fps: Speed 1, 3 at frame
    # 12, -1 at frame 24; Size 100 (0.210526: 99.99988) -> 210 over frames
    # 0..24; Grid Spacing 2; Scatter 60.
    expect 24 --speed 0=1,12=3,24=-1 --size 0=99.99988,24=210 --grid 2 --scatter 60
    cat >project.mlt <<EOF
<?xml version="1.0" standalone="no"?>
<mlt LC_NUMERIC="C" version="7.12.0" title="Shotcut version 22.12.21" producer="main_bin">
$(profile 24 1)
  <playlist id="main_bin">
    <property name="xml_retain">1</property>
  </playlist>
  <producer id="black" in="00:00:00.000" out="00:00:01.958">
    <property name="length">00:00:02.000</property>
    <property name="eof">pause</property>
    <property name="resource">0</property>
    <property name="aspect_ratio">1</property>
    <property name="mlt_service">color</property>
    <property name="mlt_image_format">rgba</property>
    <property name="set.test_audio">0</property>
  </producer>
  <playlist id="background">
    <entry producer="black" in="00:00:00.000" out="00:00:01.958"/>
  </playlist>
  <producer id="producer0" in="00:00:00.000" out="00:00:01.958">
    <property name="length">00:00:02.000</property>
    <property name="eof">pause</property>
    <property name="resource">in.png</property>
    <property name="ttl">1</property>
    <property name="aspect_ratio">1</property>
    <property name="progressive">1</property>
    <property name="seekable">1</property>
    <property name="format">1</property>
    <property name="mlt_service">qimage</property>
    <property name="shotcut:skipConvert">1</property>
    <property name="shotcut:caption">in.png</property>
    <property name="xml">was here</property>
    <filter id="filter0" out="00:00:01.958">
      <property name="version">2.1</property>
      <property name="mlt_service">frei0r.glimmerflight</property>
      <property name="shotcut:filter">glimmerflight</property>
      <property name="0">0.503</property>
      <property name="1">00:00:00.000=0.6;00:00:00.500=0.8;00:00:01.000=0.4</property>
      <property name="2">0</property>
      <property name="3">0.0322581</property>
      <property name="4">00:00:00.000=0.210526;00:00:01.000=0.5</property>
      <property name="5">0</property>
    </filter>
  </producer>
  <playlist id="playlist0">
    <property name="shotcut:video">1</property>
    <property name="shotcut:name">V1</property>
    <entry producer="producer0" in="00:00:00.000" out="00:00:01.958"/>
  </playlist>
  <tractor id="tractor0" title="Shotcut version 22.12.21" in="00:00:00.000" out="00:00:01.958">
    <property name="shotcut">1</property>
    <property name="shotcut:projectAudioChannels">2</property>
    <property name="shotcut:projectFolder">0</property>
    <track producer="background"/>
    <track producer="playlist0"/>
    <transition id="transition0">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="mlt_service">mix</property>
      <property name="always_active">1</property>
      <property name="sum">1</property>
    </transition>
    <transition id="transition1">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="version">0.1</property>
      <property name="mlt_service">frei0r.cairoblend</property>
      <property name="threads">0</property>
      <property name="disable">1</property>
    </transition>
  </tractor>
</mlt>
EOF
    render project.mlt
    compare
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
