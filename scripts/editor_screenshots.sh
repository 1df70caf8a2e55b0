#!/usr/bin/env bash
# Starts Kdenlive, Shotcut and Flowblade under Xvfb with the build's frei0r
# module and editor files, and saves screenshots of each editor's effect
# list and of the Glimmerflight panel into docs/:
#   scripts/editor_screenshots.sh [--installed] [--out DIR] [BUILD_DIR]
# --installed takes the installed package instead of a build: the module in
# /usr/lib/frei0r-1 found without FREI0R_PATH, the editor files where the
# package put them, each editor as installed (Flowblade's entry already added
# to its filter file, as docs/editors.md says); --out saves the pictures in
# DIR instead of docs/.
# A manual script, not a test: it clicks at places measured on Debian 12's
# Kdenlive 22.12, Shotcut 22.12 and Flowblade 2.8 on a 1600x1000 screen with
# a fresh home folder, and needs kdenlive, shotcut, flowblade, xvfb, xdotool
# and imagemagick. Look at the pictures afterwards: a window that opened
# elsewhere makes a click miss.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
installed="" out=$root/docs
while [ $# -gt 0 ]; do
  case $1 in
    --installed) installed=1 ;;
    --out) out=$(mkdir -p "$2" && cd "$2" && pwd); shift ;;
    *) break ;;
  esac
  shift
done
build=$(cd "${1:-build}" 2>/dev/null && pwd || echo "${1:-build}")
for tool in Xvfb xdotool import kdenlive shotcut flowblade dbus-run-session melt; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
if [ -n "$installed" ]; then
  module_dir=/usr/lib/frei0r-1 cli=/usr/bin/glimmerflight
  [ -f $module_dir/glimmerflight.so ] && [ -x $cli ] || { echo "the glimmerflight package is not installed" >&2; exit 1; }
else
  module_dir=$build/frei0r-1 cli=$build/glimmerflight
  [ -f "$module_dir/glimmerflight.so" ] && [ -d "$build/editors" ] || {
    echo "build $build first (its frei0r module and editor files)" >&2
    exit 1
  }
fi

work=$(mktemp -d)
display=:$((70 + RANDOM % 20))
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 2
export DISPLAY=$display

if [ -n "$installed" ]; then
  share=/usr/share
else
  # The package's files as they would be installed, under a staging prefix.
  DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
  share=$work/stage/usr/share
fi

# A picture and the two projects of the project tests, at 640x360.
ffmpeg -v error -y -i assets/sample.png -vf scale=640:360,format=rgb24 -pix_fmt rgba "$work/in.png"
for editor in kdenlive shotcut; do
  mkdir -p "$work/t"
  cp tests/frei0r/host_test_lib.sh "$work/t/"
  sed -e 's/^width=160 height=90/width=640 height=360/' tests/frei0r/editor_projects_test.sh >"$work/t/projects.sh"
  kept=$(KEEP_WORK=1 bash "$work/t/projects.sh" "$module_dir" "$cli" \
    "$root/assets/sample.png" $editor 2>/dev/null | sed -n 's/^KEEP //p')
  cp "$kept"/project.* "$work/"
  sed -i "s|$kept|$work|g" "$work"/project.*
  rm -rf "$kept"
done

# run NAME COMMAND...: the program with a home folder of its own. An editor
# can hang under Xvfb, so each one is ended after gui_seconds whatever it does.
gui_seconds=${GUI_SECONDS:-240}
run() {
  local name=$1
  shift
  mkdir -p "$work/home-$name/.config/$name" "$work/home-$name/.local/share/$name" "$work/home-$name/.cache/$name"
  chmod 700 "$work/home-$name"
  # Flowblade lists only the filters it finds, so it also gets Debian's
  # frei0r modules: its Artistic group then has the rows of an installed one.
  local frei0r=$module_dir
  [ "$name" != flowblade ] || frei0r=$module_dir:/usr/lib/frei0r-1
  local paths=(XDG_DATA_DIRS="$share:/usr/share" FREI0R_PATH="$frei0r")
  [ -z "$installed" ] || paths=()
  env -i HOME="$work/home-$name" DISPLAY="$display" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/home-$name" \
    "${paths[@]}" timeout -k 5 "$gui_seconds" dbus-run-session -- "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  # Its window, then time to load the project.
  local window="" tries=0
  while [ -z "$window" ] && [ $tries -lt 60 ]; do
    sleep 2
    tries=$((tries + 1))
    window=$(timeout 10 xdotool search --onlyvisible --class "$name" 2>/dev/null | head -1 || true)
  done
  [ -n "$window" ] || { echo "no $name window after 120 s: see $work/$name.log" >&2; exit 1; }
  sleep 15
  # Kdenlive and Shotcut fill the screen; Flowblade keeps the place it takes.
  if [ "$name" != flowblade ]; then
    timeout 10 xdotool windowsize "$window" 1600 1000
    sleep 3
  fi
}
# shot NAME [WINDOW]: the window (the whole screen by default) as a PNG of
# 256 colours without dithering or a time stamp, small enough for the docs
# and still sharp.
shot() {
  timeout 30 import -window "${2:-root}" "$out/$1"
  convert "$out/$1" -strip +dither -colors 256 "PNG8:$out/$1"
}
# stop: ends the editor started last (timeout's dbus-run-session, its
# children, then it). Kdenlive and Shotcut ignore SIGTERM while their window
# is open.
stop() {
  local session=${pids[-1]} children
  children=$(pgrep -P "$session" || true)
  children="$children $(for c in $children; do pgrep -P "$c"; done || true)"
  for child in $children; do kill "$child" 2>/dev/null || true; done
  sleep 3
  for child in $children; do kill -KILL "$child" 2>/dev/null || true; done
  kill "$session" 2>/dev/null || true
  sleep 2
}
# click X Y [SECONDS [COUNT [BUTTON]]]: COUNT clicks (a double click is 2).
click() {
  timeout 10 xdotool mousemove "$1" "$2" click --repeat "${4:-1}" --delay 120 "${5:-1}"
  sleep "${3:-2}"
}
type_text() { timeout 20 xdotool type --delay 80 "$1"; sleep 2; }

# Kdenlive: its effects folders follow XDG_DATA_DIRS.
run kdenlive kdenlive "$work/project.kdenlive"
click 213 392                           # the Effects tab
click 219 75 1 && type_text glimmer
click 181 551 1                         # the clip on the timeline
click 1362 952 3                        # the effect stack
shot editors-kdenlive.png
stop

# Shotcut: its filters folder lies beside its program, so for a build a copy
# of the program runs with a folder that holds the shipped filters and ours.
if [ -n "$installed" ]; then
  run shotcut /usr/bin/shotcut "$work/project.mlt"
else
mkdir -p "$work/sc/bin" "$work/sc/share/shotcut/qml/filters"
cp /usr/bin/shotcut "$work/sc/bin/"
for e in /usr/share/shotcut/*; do [ "${e##*/}" = qml ] || ln -s "$e" "$work/sc/share/shotcut/"; done
for e in /usr/share/shotcut/qml/*; do [ "${e##*/}" = filters ] || ln -s "$e" "$work/sc/share/shotcut/qml/"; done
for e in /usr/share/shotcut/qml/filters/*; do ln -s "$e" "$work/sc/share/shotcut/qml/filters/"; done
cp -r "$share/shotcut/qml/filters/glimmerflight" "$work/sc/share/shotcut/qml/filters/"
run shotcut "$work/sc/bin/shotcut" "$work/project.mlt"
fi
click 164 864 1                         # the clip on the timeline
click 103 708 3                         # the Filters tab
shot editors-shotcut-panel.png
click 21 288 1 && type_text glimmer
shot editors-shotcut-list.png
stop

# Flowblade: for a build, a copy of its program folder with the entry added to
# its filter file, as a user would add it.
if [ -n "$installed" ]; then
  grep -q frei0r.glimmerflight /usr/share/flowblade/Flowblade/res/filters/filters.xml ||
    { echo "Flowblade's filter file has no Glimmerflight entry: add it first (docs/editors.md)" >&2; exit 1; }
  run flowblade /usr/bin/flowblade
else
cp -r /usr/share/flowblade/Flowblade "$work/Flowblade"
cp /usr/bin/flowblade "$work/flowblade"
python3 - "$work/Flowblade/res/filters/filters.xml" "$share/glimmerflight/flowblade/glimmerflight_filter.xml" <<'EOF'
import sys
target, entry = sys.argv[1:3]
text = open(target).read()
at = text.rindex("</filters>")
open(target, "w").write(text[:at] + open(entry).read() + text[at:])
EOF
run flowblade /usr/bin/python3 "$work/flowblade"
fi
click 962 812                           # the first start's workflow question
click 1354 616 1                        # the filter group menu
click 1272 646 2                        # Artistic
flowblade_window=$(timeout 10 xdotool search --onlyvisible --class flowblade | head -1)
shot editors-flowblade.png "$flowblade_window"
# Its panel, with the installed package: the picture added as media, appended
# to the timeline, the clip opened in the Filters tab and Glimmerflight added
# to it from the list. Run from a copied program folder with a build, its file
# dialog stayed black under Xvfb (cause not found), so a build gets no panel.
if [ -n "$installed" ]; then
click 680 319 1 1 3 && click 805 336 2 # right click in the media bin: Add Video, Audio or Image
timeout 10 xdotool key ctrl+l && sleep 1 && type_text "$work/in.png"
timeout 10 xdotool key Return && sleep 4
click 409 552 1 && click 537 714 3      # the bin menu: Append All Media to Timeline
click 572 581                           # the Filters tab
click 691 789 3 2                       # the clip, twice: into the Filters tab
click 1348 783 4 2                      # Glimmerflight, twice: onto the clip
click 420 106 3                         # its controls unfolded
shot editors-flowblade-panel.png "$flowblade_window"
fi
stop
echo "screenshots in $out: editors-kdenlive.png editors-shotcut-panel.png editors-shotcut-list.png" \
  "editors-flowblade.png editors-flowblade-panel.png"
