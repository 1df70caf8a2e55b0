# Shared by the frei0r module's host tests (sourced): their outcomes, the
# programs they need, and a scratch folder with the module on FREI0R_PATH.

skip() {
  echo "SKIP: $*"
  exit 77
}
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian package $2)"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# start_work MODULE_DIR: a scratch folder as the working folder, removed at
# exit (kept, and its name printed, when KEEP_WORK is set), with the module
# of MODULE_DIR the only frei0r module a host is pointed at.
start_work() {
  [ -f "$1/glimmerflight.so" ] || fail "no module at $1/glimmerflight.so"
  work=$(mktemp -d)
  if [ -n "${KEEP_WORK:-}" ]; then
    echo "KEEP $work"
  else
    trap 'rm -rf "$work"' EXIT
  fi
  cd "$work"
  export FREI0R_PATH=$1
  unset MLT_FREI0R_PLUGIN_PATH
  # melt's Qt image reader needs no display, but aborts on one it cannot reach.
  unset DISPLAY
}
