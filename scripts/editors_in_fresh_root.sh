#!/usr/bin/env bash
# The Debian package in the three editors on a new machine: builds the package
# (scripts/demo.sh), installs Kdenlive, Shotcut and Flowblade, then the package
# with apt-get, checks that each editor's file is where that editor looks and
# that melt finds the module on its own, renders the editors' projects with the
# installed files, and takes the screenshots under Xvfb into OUT_DIR:
#   ../shared/tools/fresh-machine.sh . scripts/editors_in_fresh_root.sh [--deb FILE] [OUT_DIR]
# --deb installs that package instead of building one, so that the machine has
# none of the build's packages and apt-get must bring what the package needs.
# (KEEP=1 in fresh-machine.sh's environment keeps its root folder, to copy
# OUT_DIR, by default out/editors-installed, out of its /src.) It installs
# packages system-wide, so it runs only in such a root: as root in /src.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(pwd)" = /src ] && [ "$(id -u)" = 0 ] || {
  echo "run this in a fresh root (fresh-machine.sh): it installs the package system-wide" >&2
  exit 2
}
deb=""
if [ "${1:-}" = --deb ]; then
  deb=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  shift 2
fi
out=$(mkdir -p "${1:-out/editors-installed}" && cd "${1:-out/editors-installed}" && pwd)
passed=0 failed=0
step() { echo "== $(date -u +%T) $*"; }
check() {
  local what=$1
  shift
  if "$@" >>"$out/checks.log" 2>&1; then
    echo "PASS: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    failed=$((failed + 1))
  fi
}
start=$(date +%s)

if [ -z "$deb" ]; then
  step "build and package (scripts/demo.sh)"
  scripts/demo.sh >"$out/demo.log" 2>&1 || { tail -20 "$out/demo.log"; exit 1; }
  deb=$(ls "$(pwd)"/build/glimmerflight_*.deb)
  step "built $deb in $(($(date +%s) - start)) s"
fi
[ -f "$deb" ] || { echo "no package at $deb" >&2; exit 1; }

step "the editors, Xvfb and the screenshot tools"
# As a user installs them, plus the icons and font their windows draw with
# and ffmpeg for the projects' pictures.
scripts/deps.sh kdenlive shotcut flowblade melt xvfb xdotool imagemagick dbus breeze-icon-theme \
  fonts-dejavu-core ffmpeg >"$out/editors-install.log" 2>&1 || { tail -20 "$out/editors-install.log"; exit 1; }
dpkg-query -W kdenlive shotcut flowblade melt | tee "$out/versions.txt"

step "apt-get install ./$(basename "$deb")"
(cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
  --no-install-recommends "./$(basename "$deb")") >"$out/package-install.log" 2>&1 ||
  { tail -20 "$out/package-install.log"; exit 1; }

# Plain data files: the package runs nothing at installation.
no_scripts() { ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'preinst|postinst|prerm|postrm|triggers'; }
check "the package has no maintainer scripts" no_scripts
check "Kdenlive's effect file" test -s /usr/share/kdenlive/effects/frei0r_glimmerflight.xml
check "Shotcut's filter folder" test -s /usr/share/shotcut/qml/filters/glimmerflight/meta_frei0r.qml -a \
  -s /usr/share/shotcut/qml/filters/glimmerflight/ui_frei0r.qml
check "Flowblade's entry" test -s /usr/share/glimmerflight/flowblade/glimmerflight_filter.xml
check "the files belong to the package" dpkg -S /usr/share/kdenlive/effects/frei0r_glimmerflight.xml \
  /usr/share/shotcut/qml/filters/glimmerflight/ui_frei0r.qml /usr/share/glimmerflight/flowblade/glimmerflight_filter.xml

# Flowblade: the user's one command, taken from docs/editors.md as printed there
# (run twice: a second run must not add a second entry).
sed -n "/sudo python3 - <<'EOF'/,/^ *EOF\$/p" docs/editors.md | sed -e '1s/^ *sudo //' -e 's/^      //' >"$out/flowblade-step.sh"
filters=/usr/share/flowblade/Flowblade/res/filters/filters.xml
check "docs/editors.md's Flowblade step runs" bash "$out/flowblade-step.sh"
check "docs/editors.md's Flowblade step runs a second time" bash "$out/flowblade-step.sh"
one_entry() { [ "$(grep -c '<filter id="frei0r.glimmerflight"' "$filters")" = 1 ]; }
check "Flowblade's filter file holds the entry once" one_entry
check "Flowblade's filter file is still well-formed XML" python3 -c \
  'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$filters"

# melt's own search path: no FREI0R_PATH.
found_by_melt() {
  env -u FREI0R_PATH -u MLT_FREI0R_PLUGIN_PATH melt -query filter=frei0r.glimmerflight </dev/null >"$out/melt-query.txt" 2>&1
  grep -q 'identifier: frei0r.glimmerflight' "$out/melt-query.txt" && grep -qi 'title: .*glimmerflight' "$out/melt-query.txt"
}
check "melt -query filter=frei0r.glimmerflight finds the installed module" found_by_melt

# The editors' projects with the installed module and command line: every
# frame melt (and Kdenlive's own renderer) gives equals glimmerflight render's.
for case in kdenlive kdenlive-render shotcut; do
  project() {
    bash tests/frei0r/editor_projects_test.sh /usr/lib/frei0r-1 /usr/bin/glimmerflight "$(pwd)/assets/sample.png" "$1"
  }
  check "the $case project renders exactly with the installed files" project $case
done

step "screenshots under Xvfb"
# A PID namespace of their own: whatever an editor leaves running ends with it.
# Its /proc is mounted privately: this root's own / is no mount point.
if timeout -k 10 720 unshare --pid --fork --mount --propagation unchanged bash -c \
  'mount --make-private /proc && mount -t proc proc /proc && exec "$@"' namespace \
  scripts/editor_screenshots.sh --installed --out "$out" >"$out/screenshots.log" 2>&1; then
  echo "PASS: screenshots taken"
  passed=$((passed + 1))
else
  echo "FAIL: screenshots (see screenshots.log)"
  tail -5 "$out/screenshots.log"
  failed=$((failed + 1))
fi
ls -l "$out"/*.png 2>/dev/null || true
step "done in $(($(date +%s) - start)) s"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
