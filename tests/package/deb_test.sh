#!/bin/sh
# The Debian package as a user gets it: built with cpack, unpacked with
# dpkg-deb -x into a scratch folder, its program renders with its own module.
#   deb_test.sh CPACK CPACK_CONFIG SAMPLE_MAKER BUILT_PROGRAM VERSION [BUILT_FREI0R_DIR|- [sanitized|-
#               [PYTHON PYTHON_MODULE_FILE]]]
# A sanitized build's frei0r and Python modules are packaged but not loaded
# into the stock programs, which are built without the sanitizers.
# Exit 77 (skipped) when dpkg-deb or dpkg-shlibdeps is missing.
set -u
cpack=$1 config=$2 sampleMaker=$3 builtProgram=$4 version=$5 builtFrei0r=${6:-} sanitized=${7:-}
python=${8:-} pythonModule=${9:-}
[ "$builtFrei0r" != - ] || builtFrei0r=
[ "$sanitized" != - ] || sanitized=
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (package dpkg-dev): the Debian package test is skipped"
    exit 77
  fi
done
work=$(mktemp -d /tmp/glimmerflight-deb.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$work/out/glimmerflight_${version}_amd64.deb
[ -f "$deb" ] || { ls -l "$work/out"; fail "no glimmerflight_${version}_amd64.deb"; }

# The control fields: name, version, architecture and the run-time libraries.
info=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I"
echo "$info"
for field in 'Package: glimmerflight' "Version: $version" 'Architecture: amd64'; do
  echo "$info" | grep -qx " $field" || fail "dpkg-deb -I shows no '$field'"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libpng16-16 libopenimageio2.4 libc6 libstdc++6; do
  case ", $depends" in *", $lib "*|*", $lib,"*) ;; *) fail "Depends '$depends' lacks $lib" ;; esac
done
# Videos need ffmpeg, which is looked for on the PATH: suggested, not required.
suggests=$(dpkg-deb -f "$deb" Suggests)
[ "$suggests" = ffmpeg ] || fail "Suggests is '$suggests', expected ffmpeg"

# Exactly the program, its two modules, the still decoder and the documents, nothing else.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
files=$(cd "$work/root" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
expected="./usr/bin/glimmerflight ./usr/lib/glimmerflight/Glimmerflight.so \
./usr/lib/glimmerflight/glimmerflight-still-decoder ./usr/lib/glimmerflight/glimmerflight-stills.so \
./usr/share/bash-completion/completions/glimmerflight ./usr/share/doc/glimmerflight/README.md \
./usr/share/doc/glimmerflight/changelog.gz ./usr/share/doc/glimmerflight/copyright \
./usr/share/man/man1/glimmerflight.1.gz "
# With the frei0r module come the editors' descriptions of it, plain data.
[ -z "$builtFrei0r" ] || expected="./usr/bin/glimmerflight ./usr/lib/frei0r-1/glimmerflight.so \
./usr/lib/glimmerflight/Glimmerflight.so ./usr/lib/glimmerflight/glimmerflight-still-decoder ./usr/lib/glimmerflight/glimmerflight-stills.so \
./usr/share/bash-completion/completions/glimmerflight ./usr/share/doc/glimmerflight/README.md \
./usr/share/doc/glimmerflight/changelog.gz ./usr/share/doc/glimmerflight/copyright \
./usr/share/glimmerflight/flowblade/glimmerflight_filter.xml ./usr/share/kdenlive/effects/frei0r_glimmerflight.xml \
./usr/share/man/man1/glimmerflight.1.gz ./usr/share/shotcut/qml/filters/glimmerflight/meta_frei0r.qml \
./usr/share/shotcut/qml/filters/glimmerflight/ui_frei0r.qml "
[ -z "$python" ] ||
  expected="${expected%%./usr/share/*}./usr/lib/python3/dist-packages/$pythonModule ./usr/share/${expected#*./usr/share/}"
[ "$files" = "$expected" ] || fail "package files: $files (expected $expected)"
[ -x "$work/root/usr/bin/glimmerflight" ] || fail "the program is not executable"
# The manual page's FILES section names where this package puts the module.
gzip -dc "$work/root/usr/share/man/man1/glimmerflight.1.gz" >"$work/page.1" || fail "manual page not gzip data"
sed -n '/^\.SH FILES/,/^\.SH /p' "$work/page.1" | sed 's/\\f[BIR]//g; s/\\-/-/g' | grep '^/' >"$work/files.txt"
grep -qx /usr/lib/glimmerflight/Glimmerflight.so "$work/files.txt" ||
  fail "the manual page's FILES lack /usr/lib/glimmerflight/Glimmerflight.so: $(cat "$work/files.txt")"
# ... and only files that the package holds.
while read -r named; do
  [ -f "$work/root$named" ] || fail "the manual page's FILES name $named, which the package does not hold"
done <"$work/files.txt"
# The package's description is the text the manual page's DESCRIPTION opens
# with, written by the build beside the CPack configuration.
dpkg-deb -f "$deb" Description | tail -n +2 | sed 's/^ //; s/^\.$//' >"$work/description.txt"
cmp -s "$work/description.txt" "$(dirname "$config")/packaging/description.txt" ||
  fail "the package description differs from the build's text: $(cat "$work/description.txt")"

# The unpacked program loads the unpacked module with no option and no
# environment variable, and renders the same bytes as the build tree's.
"$sampleMaker" "$work/in.png" 64 >/dev/null || fail "sample picture"
env -i "$work/root/usr/bin/glimmerflight" render "$work/in.png" -o "$work/packaged.png" --frames 3 --scatter 40 \
  --quiet || fail "the packaged program did not render"
"$builtProgram" render "$work/in.png" -o "$work/built.png" --frames 3 --scatter 40 --quiet || fail "build render"
cmp "$work/packaged.png" "$work/built.png" || fail "the packaged program renders other bytes than the build"
# The packaged Python module, where Debian's python3 looks, renders what the
# packaged program renders.
if [ -n "$python" ] && [ -n "$sanitized" ]; then
  echo "sanitized build: the packaged Python module is not imported"
elif [ -n "$python" ]; then
  "$python" -c "import sys; sys.exit('/usr/lib/python3/dist-packages' not in sys.path)" ||
    fail "$python does not look in /usr/lib/python3/dist-packages"
  env -i PYTHONNOUSERSITE=1 PYTHONPATH="$work/root/usr/lib/python3/dist-packages" "$python" -c "
import sys, numpy, glimmerflight
assert glimmerflight.__file__.startswith(sys.argv[1]), glimmerflight.__file__
frame = glimmerflight.render(glimmerflight.read_png(sys.argv[2]), 3, scatter=40, preroll=False)
sys.exit(not numpy.array_equal(frame, glimmerflight.read_png(sys.argv[3])))" \
    "$work/root/usr/lib/python3/dist-packages/" "$work/in.png" "$work/packaged.png" ||
    fail "the packaged Python module did not render what the packaged program renders"
fi
# The other two ways in: an image sequence, and a clip when ffmpeg is there.
cp "$work/in.png" "$work/seq_0001.png" && cp "$work/in.png" "$work/seq_0002.png" || fail "sequence files"
env -i "$work/root/usr/bin/glimmerflight" render "$work/seq_%04d.png" -o "$work/s_%d.tif" --quiet ||
  fail "the packaged program did not render a sequence"
[ -f "$work/s_1.tif" ] && [ -f "$work/s_2.tif" ] && [ ! -e "$work/s_0.tif" ] || fail "sequence frames: $(ls "$work")"
if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null; then
  ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p \
    -y "file:$work/clip.mp4" || fail "test clip"
  env -i PATH=/usr/bin:/bin "$work/root/usr/bin/glimmerflight" render "$work/clip.mp4" -o "$work/clip_out.mp4" \
    --quiet || fail "the packaged program did not render a clip"
  frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$work/clip_out.mp4")
  [ "$frames" = 10 ] || fail "the clip's render has $frames frames, not 10"
else
  echo "ffmpeg is not installed: the packaged clip render is not tried"
fi

# The packaged frei0r module in each stock program that is installed renders
# what the built one renders.
if [ -n "$builtFrei0r" ] && [ -n "$sanitized" ]; then
  echo "sanitized build: the packaged frei0r module is not loaded into the stock programs"
elif [ -n "$builtFrei0r" ]; then
  frei0r_frames() {  # PROGRAM MODULE_DIR OUT: four frames of raw RGBA, or 77 without the program
    case $1 in
      ffmpeg)
        command -v ffmpeg >/dev/null || return 77
        FREI0R_PATH=$2 ffmpeg -v error -y -framerate 25 -loop 1 -i "$work/in.png" -frames:v 4 \
          -vf "frei0r=glimmerflight:0.51|0.8" -f rawvideo -pix_fmt rgba "$3" ;;
      melt)
        command -v melt >/dev/null || return 77
        FREI0R_PATH=$2 melt -quiet "$work/in.png" out=3 -filter frei0r.glimmerflight Speed=0.8 \
          -consumer avformat:"$3" f=rawvideo pix_fmt=rgba </dev/null >/dev/null 2>&1 ;;
      gst)
        command -v gst-launch-1.0 >/dev/null || return 77
        FREI0R_PATH=$2 GST_REGISTRY=$work/registry-$(basename "$3").bin gst-launch-1.0 -q filesrc location="$work/in.png" ! \
          pngdec ! imagefreeze num-buffers=4 ! video/x-raw,framerate=25/1 ! videoconvert ! video/x-raw,format=RGBA ! \
          frei0r-filter-glimmerflight speed=0.8 ! videoconvert ! video/x-raw,format=RGBA ! filesink location="$3" \
          </dev/null >/dev/null 2>&1 ;;
    esac
  }
  for program in ffmpeg melt gst; do
    frei0r_frames $program "$work/root/usr/lib/frei0r-1" "$work/$program-packaged.rgba"
    status=$?
    if [ $status -eq 77 ]; then echo "$program is not installed: its frei0r check is left out"; continue; fi
    [ $status -eq 0 ] || fail "$program did not render with the packaged frei0r module"
    frei0r_frames $program "$builtFrei0r" "$work/$program-built.rgba" || fail "$program with the built frei0r module"
    [ -s "$work/$program-packaged.rgba" ] || fail "$program gave no frames with the packaged frei0r module"
    cmp "$work/$program-packaged.rgba" "$work/$program-built.rgba" ||
      fail "$program renders other bytes with the packaged frei0r module"
    echo "$program: the packaged frei0r module renders as the built one"
  done
fi
# The program itself does not need the imaging library: only its
# still-format module does, loaded for the formats other than PNG.
if command -v readelf >/dev/null; then
  readelf -d "$work/root/usr/bin/glimmerflight" | grep -q 'NEEDED.*libOpenImageIO' &&
    fail "the packaged program is linked against the imaging library"
  readelf -d "$work/root/usr/lib/glimmerflight/glimmerflight-stills.so" | grep -q 'NEEDED.*libOpenImageIO' ||
    fail "the packaged still-format module does not need the imaging library"
fi
# A TIFF is read through the packaged still decoder, which loads the
# packaged module.
env -i "$work/root/usr/bin/glimmerflight" render "$work/in.png" -o "$work/through.tif" --quiet ||
  fail "could not write a TIFF frame"
env -i "$work/root/usr/bin/glimmerflight" render "$work/through.tif" -o "$work/through.png" --quiet ||
  fail "could not read a TIFF through the packaged still decoder"
# Without the still-format module PNG still renders, and a TIFF frame is
# refused naming the module where the package puts it.
mv "$work/root/usr/lib/glimmerflight/glimmerflight-stills.so" "$work/stills.so" || fail "moving the still module"
env -i "$work/root/usr/bin/glimmerflight" render "$work/in.png" -o "$work/nostills.png" --quiet ||
  fail "a PNG render needed the still-format module"
if env -i "$work/root/usr/bin/glimmerflight" render "$work/in.png" -o "$work/nostills.tif" >"$work/nostills.log" 2>&1; then
  fail "wrote a TIFF frame without the still-format module"
fi
grep -q "cannot write $work/nostills.tif: .*$work/root/usr/bin/.*lib/glimmerflight/glimmerflight-stills.so" \
  "$work/nostills.log" || { cat "$work/nostills.log"; fail "missing still-format module message"; }
# Without its module it says so rather than finding another one.
rm "$work/root/usr/lib/glimmerflight/Glimmerflight.so"
if env -i "$work/root/usr/bin/glimmerflight" about >"$work/about.log" 2>&1; then
  fail "ran without its module"
fi
grep -q "cannot load effect module $work/root/usr/bin/Glimmerflight.so" "$work/about.log" ||
  { cat "$work/about.log"; fail "missing module message"; }
echo "deb: $(stat -c %s "$deb") bytes; all checks passed"
