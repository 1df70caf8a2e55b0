#!/bin/sh
# The Windows installer under wine, in a fresh prefix of its own: silent
# install, what it put where, the registered uninstaller, the installed
# program rendering with the installed plug-in, an install over an older
# version, and the silent uninstall removing exactly what was installed.
#   installer_test.sh WINE WIN_BUILD SAMPLE_MAKER VERSION
# Exit 77 (skipped) without wine, the Windows build or its installer.
set -u
wine=${1:-} winBuild=${2:-} sampleMaker=$3 version=$4
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "wine64 is not installed (package wine64): the installer test is skipped"
  exit 77
fi
if [ -z "$winBuild" ] || [ ! -f "$winBuild/glimmerflight.exe" ]; then
  echo "no Windows build (${winBuild:-none configured}): the installer test is skipped"
  exit 77
fi
setup=$winBuild/Glimmerflight-$version-win64-setup.exe
if [ ! -f "$setup" ]; then
  echo "no installer $setup (makensis from package nsis was missing when the Windows build was made): the installer test is skipped"
  exit 77
fi
wineserver=$(dirname "$wine")/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/glimmerflight-ship-wine.XXXXXX) || exit 1
export WINEPREFIX
work=$WINEPREFIX/work
cleanup() {
  "$wineserver" -k 2>/dev/null
  case "$WINEPREFIX" in /tmp/glimmerflight-ship-wine.*) rm -rf "$WINEPREFIX" ;; esac
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Now and then wine fails to bring up a new prefix at once; it is tried again.
booted=
for attempt in 1 2 3; do
  if timeout 180 "$wine" wineboot -i >/dev/null 2>&1; then booted=1; break; fi
  "$wineserver" -k 2>/dev/null
  sleep 2
done
[ -n "$booted" ] || fail "wine could not start a prefix"
mkdir -p "$work"
programs=$WINEPREFIX/drive_c/Program\ Files
plugins=$programs/Adobe/Common/Plug-ins/7.0/MediaCore/Vantorel
home=$programs/Vantorel/Glimmerflight
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimmerflight'
# The installer and the uninstaller may hand over to a copy of themselves:
# wait for every process of the prefix.
run() { timeout 120 "$wine" "$@" && timeout 60 "$wineserver" -w; }
regValue() { "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }
checkInstalled() {
  cmp "$plugins/Glimmerflight.aex" "$winBuild/Glimmerflight.aex" || fail "$1: plug-in not in the common plug-ins folder"
  cmp "$home/glimmerflight.exe" "$winBuild/glimmerflight.exe" || fail "$1: program not in Program Files"
  [ -f "$home/README.md" ] || fail "$1: no README"
  cmp "$home/LICENSE.txt" "$winBuild/packaging/LICENSE.txt" || fail "$1: no licence beside the program"
  cmp "$home/glimmerflight.ico" "$winBuild/packaging/glimmerflight.ico" || fail "$1: no icon beside the program"
  [ -f "$home/uninstall.exe" ] || fail "$1: no uninstaller"
  for row in "DisplayName=Glimmerflight" "DisplayVersion=$version" "Publisher=Vantorel Software" \
             "UninstallString=\"C:\\Program Files\\Vantorel\\Glimmerflight\\uninstall.exe\"" \
             "QuietUninstallString=\"C:\\Program Files\\Vantorel\\Glimmerflight\\uninstall.exe\" /S" \
             "DisplayIcon=C:\\Program Files\\Vantorel\\Glimmerflight\\glimmerflight.ico"; do
    name=${row%%=*} want=${row#*=}
    got=$(regValue "$name")
    [ "$got" = "$want" ] || fail "$1: registry $name is '$got', expected '$want'"
  done
  # The size in KiB: the program, the uninstaller, the documents, the icon and
  # the plug-in.
  size=$(regValue EstimatedSize)
  kib=$(( ($(stat -c %s "$home/glimmerflight.exe") + $(stat -c %s "$plugins/Glimmerflight.aex")) / 1024 ))
  [ -n "$size" ] && [ $((size)) -ge $kib ] && [ $((size)) -le $((kib + 400)) ] ||
    fail "$1: registry EstimatedSize '$size' KiB, the files take at least $kib KiB"
}

run "$setup" /S || fail "silent install"
checkInstalled "install"

# The installed program finds the installed plug-in by itself and renders the
# same bytes as the build's program with the build's plug-in.
"$sampleMaker" "$work/in.png" 48 >/dev/null || fail "sample picture"
( cd "$work" && timeout 60 "$wine" 'C:\Program Files\Vantorel\Glimmerflight\glimmerflight.exe' render in.png \
    -o installed.png --frames 2 --scatter 25 --quiet ) || fail "the installed program did not render"
( cd "$work" && timeout 60 "$wine" "$winBuild/glimmerflight.exe" render in.png -o built.png --frames 2 --scatter 25 \
    --effect "$winBuild/Glimmerflight.aex" --quiet ) || fail "the build's program did not render"
cmp "$work/installed.png" "$work/built.png" || fail "installed and built programs render differently"

# Over an older version: its files and registered version are replaced.
echo "old plug-in" >"$plugins/Glimmerflight.aex"
echo "old program" >"$home/glimmerflight.exe"
"$wine" reg add "$key" /v DisplayVersion /d 2.0.0 /f >/dev/null 2>&1 || fail "reg add"
run "$setup" /S || fail "silent install over an older version"
checkInstalled "install over 2.0.0"

# The uninstaller takes exactly what was installed: a file of someone else's
# in the plug-ins folder stays, and so does that folder.
echo "another vendor's plug-in" >"$plugins/Other.aex"
run 'C:\Program Files\Vantorel\Glimmerflight\uninstall.exe' /S || fail "silent uninstall"
[ ! -e "$plugins/Glimmerflight.aex" ] || fail "uninstall left the plug-in"
[ ! -e "$programs/Vantorel" ] || fail "uninstall left $(find "$programs/Vantorel")"
[ -f "$plugins/Other.aex" ] || fail "uninstall removed a file it did not install"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "uninstall left the Add/Remove Programs entry"
echo "installer: $(stat -c %s "$setup") bytes; all checks passed"
