#!/usr/bin/env bash
# The command blocks a page marks runnable (a line "<!-- runnable -->" right
# before a ```sh block) run against the build as a reader would run them from
# the top of a checkout: `build/` and `assets/` are there, `glimmerflight` is
# the build's program, and Slurm's clients are a stand-in that runs the batch
# scripts on this machine. Each block runs in a folder of its own with
# bash -euo pipefail; it passes when it exits 0 and every file it wrote is
# what its ending says (PNG data in .png files, and so on).
#   runnable_docs_test.sh SOURCE_DIR BUILD_DIR PAGE [sanitized]
# A sanitized build's frei0r module cannot be loaded into the stock programs
# (built without the sanitizers), so the blocks that use it are skipped there.
# Exit 77 (skipped) when a block needs a program that is not installed; a
# page that marks no block at all fails.
set -u
src=$1 build=$2 page=$3 sanitized=${4:-}
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$src/$page" ] || fail "no page $src/$page"
[ -x "$build/glimmerflight" ] || fail "no program $build/glimmerflight"
work=$(mktemp -d /tmp/glimmerflight-docs.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

# The blocks, one file each, named by the line they start on.
awk -v dir="$work" '
  /^<!-- runnable -->[ \t]*$/ { armed = NR; next }
  armed && /^```(sh|bash)[ \t]*$/ { inside = 1; name = sprintf("%s/block-%05d.sh", dir, NR); armed = 0; next }
  inside && /^```[ \t]*$/ { inside = 0; close(name); next }
  inside { print > name; next }
  armed && !/^[ \t]*$/ { printf "a runnable mark at line %d is not followed by a ```sh block\n", armed; bad = 1; armed = 0 }
  END { if (inside) { print "a runnable block is not closed"; bad = 1 } exit bad }
' "$src/$page" || fail "$page: badly marked blocks"
blocks=$(cd "$work" && ls block-*.sh 2>/dev/null)
[ -n "$blocks" ] || fail "$page marks no runnable block"

# What a block's files must start with, by ending.
magic_ok() {
  local file=$1 head
  head=$(od -An -tx1 -N8 "$file" | tr -d ' \n')
  case "$file" in
    *.png) [ "$head" = 89504e470d0a1a0a ] ;;
    *.exr) [ "${head:0:8}" = 762f3101 ] ;;
    *.tif|*.tiff) [ "${head:0:8}" = 49492a00 ] || [ "${head:0:8}" = 4d4d002a ] ;;
    *.jpg|*.jpeg) [ "${head:0:6}" = ffd8ff ] ;;
    *.dpx) [ "${head:0:8}" = 53445058 ] || [ "${head:0:8}" = 58504453 ] ;;
    *.mp4|*.mov) [ "$(od -An -c -j4 -N4 "$file" | tr -d ' \n')" = ftyp ] ;;
    *.webm|*.mkv) [ "${head:0:8}" = 1a45dfa3 ] ;;
    *.gif) [ "${head:0:6}" = 474946 ] ;;
    *) return 0 ;;
  esac
}

# A stand-in for Slurm's clients: sbatch runs the script at once (each array
# task in turn) and remembers how it ended; scontrol reports those records;
# squeue sees nothing queued; scancel does nothing. Enough for the farm's own
# bookkeeping, not a test of Slurm.
make_slurm_stand_in() {
  local bin=$1 state=$2
  mkdir -p "$state"
  cat >"$bin/sbatch" <<'SB'
#!/usr/bin/env bash
set -u
state=${GLIMMERFLIGHT_DOCS_SLURM:?}
array= output=/dev/null script=
for arg; do
  case $arg in
    --array=*) array=${arg#--array=} ;;
    --output=*) output=${arg#--output=} ;;
    --*|-*) ;;
    *) script=$arg ;;
  esac
done
id=$(( $(cat "$state/next" 2>/dev/null || echo 100) + 1 )); echo "$id" >"$state/next"
tasks=
if [ -n "$array" ]; then
  for part in ${array//,/ }; do
    part=${part%%%*}
    case $part in *-*) tasks="$tasks $(seq "${part%-*}" "${part#*-}")" ;; *) tasks="$tasks $part" ;; esac
  done
fi
run() {  # run TASK|-
  local log=$output task=$1 rc
  log=${log//%A/$id}; log=${log//%j/$id}
  if [ "$task" != - ]; then log=${log//%a/$task}; fi
  SLURM_JOB_ID=$id SLURM_ARRAY_JOB_ID=$id SLURM_ARRAY_TASK_ID=${task#-} SLURM_CPUS_PER_TASK=1 \
    bash "$script" >>"$log" 2>&1 && rc=0 || rc=$?
  local state_word=COMPLETED; [ "$rc" = 0 ] || state_word=FAILED
  if [ "$task" = - ]; then
    echo "JobId=$id JobName=x JobState=$state_word ExitCode=$rc:0" >>"$state/$id"
  else
    echo "JobId=$((id * 1000 + task)) ArrayJobId=$id ArrayTaskId=$task JobName=x JobState=$state_word ExitCode=$rc:0" >>"$state/$id"
  fi
}
: >"$state/$id"
if [ -n "$tasks" ]; then for t in $tasks; do run "$t"; done; else run -; fi
echo "$id"
SB
  cat >"$bin/scontrol" <<'SC'
#!/usr/bin/env bash
state=${GLIMMERFLIGHT_DOCS_SLURM:?}
job=${!#}
job=${job%%_*}
[ -f "$state/$job" ] || { echo "slurm_load_jobs error: Invalid job id specified" >&2; exit 1; }
cat "$state/$job"
SC
  printf '#!/bin/sh\nexit 0\n' >"$bin/squeue"
  printf '#!/bin/sh\nexit 0\n' >"$bin/scancel"
  chmod +x "$bin/sbatch" "$bin/scontrol" "$bin/squeue" "$bin/scancel"
}

skipped=""
for block in $blocks; do
  line=${block#block-}
  line=$((10#${line%.sh}))
  here=$work/run-${block%.sh}
  mkdir -p "$here/bin"
  ln -s "$build" "$here/build"
  ln -s "$src/assets" "$here/assets"
  ln -s "$build/glimmerflight" "$here/bin/glimmerflight"
  # The programs a block names must be there, or it is skipped.
  missing=
  for tool in ffmpeg ffprobe melt gst-launch-1.0 man oiiotool pngcheck; do
    if grep -qE "(^|[^-[:alnum:]_])$tool( |$)" "$work/$block" && ! command -v "$tool" >/dev/null; then
      missing="$missing $tool"
    fi
  done
  # A video, in or out, is ffmpeg's work.
  if grep -qE '\.(mp4|mov|webm|gif|mkv)([^[:alnum:]]|$)' "$work/$block" && ! command -v ffmpeg >/dev/null; then
    case $missing in *ffmpeg*) ;; *) missing="$missing ffmpeg" ;; esac
  fi
  if grep -q 'build/frei0r-1' "$work/$block"; then
    if [ ! -f "$build/frei0r-1/glimmerflight.so" ]; then
      missing="$missing frei0r-module"
    elif [ -n "$sanitized" ]; then
      missing="$missing a-frei0r-module-without-sanitizers"
    fi
  fi
  if [ -n "$missing" ]; then
    skipped="$skipped $page:$line(${missing# })"
    echo "skipped: the block at $page:$line needs${missing}"
    continue
  fi
  if grep -q 'glimmerflight farm' "$work/$block"; then
    make_slurm_stand_in "$here/bin" "$here/.slurm"
  fi
  cp "$work/$block" "$here/.block.sh"
  (cd "$here" && env PATH="$here/bin:$PATH" HOME="$here" GST_REGISTRY="$here/.gst-registry.bin" \
     GLIMMERFLIGHT_DOCS_SLURM="$here/.slurm" timeout 240 bash -euo pipefail .block.sh \
     >"$here/.log" 2>&1 </dev/null)
  rc=$?
  if [ "$rc" != 0 ]; then
    echo "--- $page:$line"; cat "$work/$block"; echo "--- its output"; tail -30 "$here/.log"
    fail "the block at $page:$line exited $rc"
  fi
  # Every file the block wrote (not through build/ or assets/) is what its ending says.
  written=0
  while IFS= read -r -d '' file; do
    written=$((written + 1))
    magic_ok "$file" || fail "the block at $page:$line wrote ${file#$here/}, which is not what its ending says"
  done < <(find "$here" -path "$here/build" -prune -o -path "$here/assets" -prune -o -path "$here/bin" -prune \
             -o -type f ! -name '.*' -print0)
  echo "ok: the block at $page:$line ($written files checked)"
done
if [ -n "$skipped" ]; then
  echo "some blocks were skipped:$skipped"
  exit 77
fi
echo "$page: every runnable block passed"
