#!/bin/sh
# The Windows installer as built, read without running it: the version
# resource names the product, its version, publisher and copyright; its icon
# is the program's icon; the licence page comes before any other page and
# shows the project's licence.
#   installer_metadata_test.sh WIN_BUILD LICENSE VERSION
# Exit 77 (skipped) without the installer or without icoutils.
set -u
winBuild=${1:-} license=$2 version=$3
for tool in wrestool icotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (package icoutils): the installer metadata test is skipped"
    exit 77
  fi
done
setup=$winBuild/Glimmerflight-$version-win64-setup.exe
if [ -z "$winBuild" ] || [ ! -f "$setup" ]; then
  echo "no installer in '${winBuild:-none configured}' (Windows build or nsis missing): the installer metadata test is skipped"
  exit 77
fi
log=$setup.log
icon=$winBuild/packaging/glimmerflight.ico
work=$(mktemp -d /tmp/glimmerflight-setup-meta.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Version strings: each key is followed by its value in the UTF-16 resource.
wrestool -x --raw -t16 "$setup" >"$work/version.bin" || fail "no version resource"
iconv -f UTF-16LE -t UTF-8 -c <"$work/version.bin" | tr -c '[:print:]' '\n' | sed '/^.\{0,1\}$/d' >"$work/version.txt"
for row in "ProductName=Glimmerflight" "ProductVersion=$version" "FileVersion=$version" "CompanyName=Vantorel Software" \
           "LegalCopyright=Copyright (C) 2026 Vantorel Software"; do
  key=${row%%=*} want=${row#*=}
  got=$(sed -n "/^$key\$/{n;p;q}" "$work/version.txt")
  [ "$got" = "$want" ] || fail "version resource $key is '$got', expected '$want'"
done

# The installer's icon: the same images, pixel for pixel, as the drawn icon.
wrestool -x -t14 -o "$work/setup.ico" "$setup" || fail "the installer has no icon"
mkdir "$work/setup" "$work/drawn"
icotool -x -o "$work/setup" "$work/setup.ico" || fail "the installer's icon cannot be read"
icotool -x -o "$work/drawn" "$icon" || fail "the drawn icon $icon cannot be read"
drawn=$(cd "$work/drawn" && ls | sed 's/^glimmerflight_//' | tr '\n' ' ')
[ "$drawn" = "1_16x16x32.png 2_32x32x32.png 3_48x48x32.png 4_64x64x32.png " ] || fail "drawn icon images: $drawn"
for image in $drawn; do
  cmp "$work/setup/setup_$image" "$work/drawn/glimmerflight_$image" || fail "installer icon image $image differs"
done

# The pages as makensis compiled them: the licence first, then the folder and
# the installation; the licence shown is LICENSE with Windows line ends.
[ -f "$log" ] || fail "no makensis log $log"
pages=$(sed -n 's/^Page: //p' "$log" | tr '\n' ' ')
[ "$pages" = "license directory instfiles " ] || fail "installer pages: $pages"
shown=$(sed -n 's/^LicenseData: "\(.*\)"$/\1/p' "$log")
[ -n "$shown" ] && [ -f "$shown" ] || fail "no licence text given to the licence page (LicenseData '$shown')"
sed 's/$/\r/' "$license" | cmp - "$shown" || fail "the licence page shows $shown, not $license"
echo "installer metadata: all checks passed"
