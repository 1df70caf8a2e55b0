#!/bin/sh
# The Debian package against Debian's own checker: any error or warning from
# lintian fails the test, and so does any maintainer script in the package.
#   lintian_test.sh CPACK CPACK_CONFIG VERSION
# Exit 77 (skipped) when lintian or dpkg-shlibdeps is missing.
set -u
cpack=$1 config=$2 version=$3
for tool in lintian dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: the lintian test is skipped"
    exit 77
  fi
done
work=$(mktemp -d /tmp/glimmerflight-lintian.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$work/out/glimmerflight_${version}_amd64.deb
[ -f "$deb" ] || { ls -l "$work/out"; fail "no glimmerflight_${version}_amd64.deb"; }

# The package installs files and nothing more: no postinst, postrm, triggers
# or other control scripts.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "control archive holds: $control (expected control md5sums)"

# Informational tags are shown but do not fail; overrides, where any, come
# with the package itself.
lintian --display-info --fail-on error,warning "$deb"
status=$?
[ $status -eq 0 ] || fail "lintian reports errors or warnings (exit $status)"
echo "lintian: no error and no warning"
