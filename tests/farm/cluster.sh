#!/bin/sh
# Starts or stops the one throwaway Slurm cluster that the farm tests of a run
# share (scripts/slurm-local.sh in a fresh folder under /tmp).
#   farm_cluster.sh start STATE_FILE [NODES]
#                                      writes "conf=PATH/slurm.conf" to STATE_FILE
#   farm_cluster.sh stop STATE_FILE    stops it and removes its folder
# Exit 77 (reported as skipped) when Slurm cannot be had; STATE_FILE then
# holds the reason, which the farm tests report when they skip.
set -u
action=$1 stateFile=$2 nodes=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
local_cluster=$here/../../scripts/slurm-local.sh

stop_recorded() {
  if [ -f "$stateFile" ]; then
    conf=$(sed -n 's/^conf=//p' "$stateFile")
    dir=${conf%/slurm.conf}
    case "$dir" in /tmp/glimmerflight-slurm.*) [ -d "$dir" ] && bash "$local_cluster" stop "$dir" ;; esac
    rm -f "$stateFile"
  fi
}

case "$action" in
start)
  stop_recorded
  for p in munged mungekey slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
    if ! command -v "$p" >/dev/null 2>&1; then
      echo "Slurm is not installed ($p missing; packages slurm-wlm munge): the farm tests are skipped" | tee "$stateFile"
      exit 77
    fi
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root: slurmd cannot be started here, the farm tests are skipped" | tee "$stateFile"
    exit 77
  fi
  if [ "$nodes" -gt 1 ]; then
    for p in ip nsenter; do
      if ! command -v "$p" >/dev/null 2>&1; then
        echo "$p is missing (packages iproute2, util-linux): the tests on several nodes are skipped" | tee "$stateFile"
        exit 77
      fi
    done
  fi
  dir=$(mktemp -d /tmp/glimmerflight-slurm.XXXXXX) || exit 1
  # The watchdog stops the cluster when this run's ctest has gone, or after
  # half an hour, should the stop below never come.
  if ! out=$(bash "$local_cluster" start "$dir" --nodes "$nodes" --owner "$PPID" --ttl 1800 2>&1); then
    echo "$out"
    echo "the throwaway Slurm cluster did not start: the farm tests fail" >"$stateFile"
    exit 1
  fi
  echo "conf=$dir/slurm.conf" >"$stateFile"
  echo "$out"
  ;;
stop)
  stop_recorded
  ;;
esac
