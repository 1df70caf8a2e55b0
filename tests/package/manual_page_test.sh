#!/bin/sh
# The generated manual page as man shows it: groff finds nothing to warn
# about, man renders it at 80 columns with every section, and it names the
# same options as glimmerflight --help, no more and no fewer.
#   manual_page_test.sh MANPAGE.1.gz PROGRAM
# Exit 77 (skipped) when groff or man is missing.
set -u
page=$1 program=$2
for tool in groff man; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (packages groff, man-db): the manual page test is skipped"
    exit 77
  fi
done
work=$(mktemp -d /tmp/glimmerflight-man.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

gzip -t "$page" || fail "$page is not gzip data"
gzip -dc "$page" >"$work/page.1"
groff -ww -z -man "$work/page.1" 2>"$work/groff.log" || fail "groff failed: $(cat "$work/groff.log")"
[ ! -s "$work/groff.log" ] || { cat "$work/groff.log"; fail "groff -ww warns"; }

LC_ALL=C MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>"$work/man.log" || { cat "$work/man.log"; fail "man -l failed"; }
[ ! -s "$work/man.log" ] || { cat "$work/man.log"; fail "man -l complains"; }
long=$(awk 'length > 80' "$work/page.txt")
[ -z "$long" ] || fail "lines wider than 80 columns: $long"
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -qx "$heading" "$work/page.txt" || fail "no section $heading"
done
head -1 "$work/page.txt" | grep -q "^GLIMMERFLIGHT(1)" || fail "title line: $(head -1 "$work/page.txt")"

# Option words: a dash or two and a letter after a blank or an opening mark.
options() { grep -o -E '(^|[][ (|,])--?[a-z][a-z0-9-]*' | sed 's/^[][ (|,]//' | LC_ALL=C sort -u; }
"$program" --help >"$work/help.txt" || fail "--help failed"
options <"$work/help.txt" >"$work/help.options"
options <"$work/page.txt" >"$work/page.options"
[ "$(wc -l <"$work/help.options")" -ge 10 ] || fail "--help names only: $(cat "$work/help.options")"
missing=$(LC_ALL=C comm -23 "$work/help.options" "$work/page.options" | tr '\n' ' ')
extra=$(LC_ALL=C comm -13 "$work/help.options" "$work/page.options" | tr '\n' ' ')
[ -z "$missing" ] || fail "--help names options the manual page lacks: $missing"
[ -z "$extra" ] || fail "the manual page names options --help lacks: $extra"
echo "manual page: $(wc -l <"$work/help.options") options, as in --help; all checks passed"
