#!/bin/sh
# The Debian package's Depends comes from every ELF file staged, in any folder:
# a staged tree of a program, a module under lib/ linking zlib and a text
# file must give libc6 and zlib1g, from the script that cpack runs.
#   depends_test.sh CMAKE DEPENDS_SCRIPT CC
# Exit 77 (skipped) when dpkg-shlibdeps, a C compiler or zlib is missing.
set -u
cmake=$1 script=$2 cc=$3
if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "dpkg-shlibdeps is not installed (package dpkg-dev): the Depends test is skipped"
  exit 77
fi
work=$(mktemp -d /tmp/glimmerflight-depends.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

stage=$work/top/stage
mkdir -p "$stage/usr/bin" "$stage/usr/lib/frei0r-1" "$stage/usr/share/doc/x"
printf 'int main(void) { return 0; }\n' >"$work/tool.c"
printf '#include <zlib.h>\nconst char* v(void) { return zlibVersion(); }\n' >"$work/mod.c"
"$cc" -o "$stage/usr/bin/tool" "$work/tool.c" || { echo "no working C compiler: skipped"; exit 77; }
if ! "$cc" -shared -fPIC -o "$stage/usr/lib/frei0r-1/mod.so" "$work/mod.c" -lz; then
  echo "zlib's headers are missing (package zlib1g-dev): skipped"
  exit 77
fi
echo "not a binary" >"$stage/usr/share/doc/x/README"
ln -s mod.so "$stage/usr/lib/frei0r-1/link.so"

cat >"$work/run.cmake" <<CMAKE
set(CPACK_TEMPORARY_DIRECTORY "$stage")
set(CPACK_TOPLEVEL_DIRECTORY "$work/top")
include("$script")
message("DEPENDS=\${CPACK_DEBIAN_PACKAGE_DEPENDS}")
CMAKE
"$cmake" -P "$work/run.cmake" >"$work/out.log" 2>&1 || { cat "$work/out.log"; fail "the Depends script failed"; }
cat "$work/out.log"
depends=$(sed -n 's/^DEPENDS=//p' "$work/out.log")
for pkg in libc6 zlib1g; do
  case ", $depends," in *", $pkg "*|*", $pkg,"*) ;; *) fail "Depends '$depends' lacks $pkg" ;; esac
done
[ ! -e "$work/top/shlibdeps" ] || fail "the script left its work folder behind"

# Nothing staged that is a binary: a package without binaries is a mistake.
rm -rf "$stage/usr/bin" "$stage/usr/lib"
if "$cmake" -P "$work/run.cmake" >"$work/none.log" 2>&1; then
  fail "no ELF file staged, yet the script went on: $(cat "$work/none.log")"
fi
echo "Depends: all checks passed"
