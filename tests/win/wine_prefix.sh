#!/bin/sh
# Starts or removes the one wine prefix that the Windows tests of a run share.
#   wine_prefix.sh start PATH_FILE WINE WIN_BUILD   makes a fresh prefix, writes its path to PATH_FILE
#   wine_prefix.sh stop PATH_FILE WINE WIN_BUILD    ends its wine server and removes it
# Exit 77 (reported as skipped) when wine or the Windows build is missing.
set -u
action=$1 pathFile=$2 wine=${3:-} winBuild=${4:-}
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "wine64 is not installed (package wine64): the Windows tests under wine are skipped"
  rm -f "$pathFile"
  exit 77
fi
if [ "$action" = start ] && { [ -z "$winBuild" ] || [ ! -f "$winBuild/glimmerflight.exe" ]; }; then
  echo "no Windows build (${winBuild:-none configured}): the Windows tests under wine are skipped"
  rm -f "$pathFile"
  exit 77
fi
wineserver=$(dirname "$wine")/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

case "$action" in
start)
  if [ -f "$pathFile" ]; then
    old=$(cat "$pathFile")
    case "$old" in /tmp/glimmerflight-wine.*) WINEPREFIX=$old "$wineserver" -k 2>/dev/null; rm -rf "$old" ;; esac
  fi
  # The first start of a prefix builds it; every later start in this run is
  # quick. Now and then wine fails to bring up a new prefix at once (seen as
  # "could not load kernel32.dll" while another prefix was being built), so a
  # fresh one is tried up to three times before the tests are failed.
  attempt=1
  while :; do
    prefix=$(mktemp -d /tmp/glimmerflight-wine.XXXXXX) || exit 1
    if WINEPREFIX=$prefix timeout 180 "$wine" wineboot -i >"$prefix.log" 2>&1; then
      rm -f "$prefix.log"
      break
    fi
    echo "wine could not start a prefix in $prefix (attempt $attempt of 3):"
    cat "$prefix.log"
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
    rm -rf "$prefix" "$prefix.log"
    [ "$attempt" -lt 3 ] || exit 1
    attempt=$((attempt + 1))
    sleep 2
  done
  echo "$prefix" >"$pathFile"
  echo "wine prefix: $prefix"
  ;;
stop)
  if [ ! -f "$pathFile" ]; then
    echo "no wine prefix was started: nothing to remove"
    exit 77
  fi
  prefix=$(cat "$pathFile")
  rm -f "$pathFile"
  # Only ever a folder this script made.
  case "$prefix" in
  /tmp/glimmerflight-wine.*)
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
    rm -rf "$prefix"
    ;;
  esac
  ;;
*)
  echo "usage: $0 start|stop PATH_FILE WINE" >&2
  exit 2
  ;;
esac
exit 0
