#!/bin/sh
# The generated bash completion in a new bash: bash-completion's loader finds
# it by the program's name, and tab completion offers the commands, each
# command's options, the fixed values of --depth and file names where a file
# is due; together the options offered are those glimmerflight --help names.
#   completion_test.sh COMPLETION PROGRAM
# Exit 77 (skipped) without bash or bash-completion.
set -u
completion=$1 program=$2
loader=/usr/share/bash-completion/bash_completion
if ! command -v bash >/dev/null || [ ! -f "$loader" ]; then
  echo "bash or bash-completion ($loader) is not installed: the completion test is skipped"
  exit 77
fi
work=$(mktemp -d /tmp/glimmerflight-completion.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Installed as bash-completion expects: a file named after the command in a
# completions folder of a data folder.
mkdir -p "$work/share/bash-completion/completions" "$work/files"
cp "$completion" "$work/share/bash-completion/completions/glimmerflight"
touch "$work/files/x.png" "$work/files/xenon out.mp4"

# complete WORD... : what a tab offers after these words, the last one being
# the word under the cursor; sorted, one per line.
complete_words() {
  BASH_COMPLETION_USER_DIR=$work/none XDG_DATA_DIRS=$work/share bash --norc --noprofile -c '
    . "$1" || exit 3
    shift
    _completion_loader glimmerflight
    registered=$(complete -p glimmerflight 2>/dev/null) || { echo "no completion registered for glimmerflight"; exit 4; }
    fn=$(printf "%s\n" "$registered" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    [ -n "$fn" ] || { echo "completion has no function: $registered"; exit 5; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(( $# - 1 ))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$fn" glimmerflight "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' complete "$loader" "$@" | sed '/^$/d' | LC_ALL=C sort
}

cd "$work/files" || exit 1
got=$(complete_words glimmerflight render x.png --dep)
[ "$got" = "--depth" ] || fail "'glimmerflight render x.png --dep' offers '$got', not --depth"
got=$(complete_words glimmerflight render x.png --depth "" | tr '\n' ' ')
[ "$got" = "16 8 " ] || fail "after --depth: '$got'"
got=$(complete_words glimmerflight render x.png -o xe)
[ "$got" = "xenon out.mp4" ] || fail "after -o: '$got'"
got=$(complete_words glimmerflight render "" | tr '\n' '|')
[ "$got" = "x.png|xenon out.mp4|" ] || fail "input of render: '$got'"
got=$(complete_words glimmerflight "" | tr '\n' ' ')
for word in render about params inspect --help --version; do
  case " $got" in *" $word "*) ;; *) fail "first word: '$got' lacks $word" ;; esac
done

# No word is offered twice: not the first word, not any command's options.
repeated=$(complete_words glimmerflight "" | uniq -d | tr '\n' ' ')
[ -z "$repeated" ] || fail "first word offered twice: $repeated"
for command in $("$program" --help | sed -n 's/^  glimmerflight \([a-z][a-z]*\).*/\1/p' | LC_ALL=C sort -u); do
  repeated=$(complete_words glimmerflight "$command" x - | uniq -d | tr '\n' ' ')
  [ -z "$repeated" ] || fail "'glimmerflight $command x -' offers twice: $repeated"
done

# The options offered anywhere against those --help names.
{
  complete_words glimmerflight -
  # Every command the usage lists, so that a new command's options are asked for too.
  for command in $("$program" --help | sed -n 's/^  glimmerflight \([a-z][a-z]*\).*/\1/p' | LC_ALL=C sort -u); do
    complete_words glimmerflight "$command" x -
  done
} | LC_ALL=C sort -u >"$work/offered"
# The options are the first word of each option line ("-n, --no-overwrite" two)
# and those in the usage lines; the help's prose may name other programs' options.
"$program" --help >"$work/help.txt"
{
  awk '/^  -/ { w = $1; sub(/,$/, "", w); print w; if ($1 ~ /,$/) print $2 }' "$work/help.txt"
  sed -n '/^  glimmerflight /p' "$work/help.txt" | grep -o -E '(^|[][ (|,])--?[a-z][a-z0-9-]*' | sed 's/^[][ (|,]//'
} | LC_ALL=C sort -u >"$work/help"
missing=$(LC_ALL=C comm -23 "$work/help" "$work/offered" | tr '\n' ' ')
extra=$(LC_ALL=C comm -13 "$work/help" "$work/offered" | tr '\n' ' ')
[ -z "$missing" ] || fail "options of --help never offered: $missing"
[ -z "$extra" ] || fail "options offered that --help lacks: $extra"
echo "completion: $(wc -l <"$work/help") options as in --help; all checks passed"
