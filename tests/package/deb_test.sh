#!/bin/sh
# The Debian package as a user gets it: built with cpack, unpacked with
# dpkg-deb -x into a scratch folder, its program renders with its own module.
#   deb_test.sh CPACK CPACK_CONFIG SAMPLE_MAKER BUILT_PROGRAM VERSION
# Exit 77 (skipped) when dpkg-deb or dpkg-shlibdeps is missing.
set -u
cpack=$1 config=$2 sampleMaker=$3 builtProgram=$4 version=$5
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
for lib in libpng16-16 libc6 libstdc++6; do
  case ", $depends" in *", $lib "*|*", $lib,"*) ;; *) fail "Depends '$depends' lacks $lib" ;; esac
done

# Exactly the program, its module and the README, nothing else.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
files=$(cd "$work/root" && find . -type f | sort | tr '\n' ' ')
expected="./usr/bin/glimmerflight ./usr/lib/glimmerflight/Glimmerflight.so ./usr/share/doc/glimmerflight/README.md "
[ "$files" = "$expected" ] || fail "package files: $files (expected $expected)"
[ -x "$work/root/usr/bin/glimmerflight" ] || fail "the program is not executable"

# The unpacked program loads the unpacked module with no option and no
# environment variable, and renders the same bytes as the build tree's.
"$sampleMaker" "$work/in.png" 64 >/dev/null || fail "sample picture"
env -i "$work/root/usr/bin/glimmerflight" render "$work/in.png" -o "$work/packaged.png" --frames 3 --scatter 40 \
  --quiet || fail "the packaged program did not render"
"$builtProgram" render "$work/in.png" -o "$work/built.png" --frames 3 --scatter 40 --quiet || fail "build render"
cmp "$work/packaged.png" "$work/built.png" || fail "the packaged program renders other bytes than the build"
# Without its module it says so rather than finding another one.
rm "$work/root/usr/lib/glimmerflight/Glimmerflight.so"
if env -i "$work/root/usr/bin/glimmerflight" about >"$work/about.log" 2>&1; then
  fail "ran without its module"
fi
grep -q "cannot load effect module $work/root/usr/bin/Glimmerflight.so" "$work/about.log" ||
  { cat "$work/about.log"; fail "missing module message"; }
echo "deb: $(stat -c %s "$deb") bytes; all checks passed"
