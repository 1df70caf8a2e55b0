#!/usr/bin/env bash
# A throwaway one-node Slurm cluster in a folder of its own, for trying
# `glimmerflight farm` on one machine and for the farm tests.
#
#   scripts/slurm-local.sh start [DIR] [--owner PID] [--ttl SECONDS]
#       Starts munged, slurmctld and slurmd with everything (key, sockets,
#       state, spool, logs) inside DIR (a new temporary folder when none is
#       given) and waits until the node is idle. Prints the folder and the
#       line to use it: export SLURM_CONF=DIR/slurm.conf
#       --owner PID  stop the cluster when that process has gone
#       --ttl S      stop the cluster after S seconds whatever happens
#   scripts/slurm-local.sh stop DIR
#       Stops everything that start started in DIR and removes DIR.
#   scripts/slurm-local.sh status DIR
#       Exit 0 when the cluster in DIR answers, 1 otherwise.
#
# The controller and node ports are picked at random among free ones above
# 20000, so a cluster left running elsewhere (or the machine's own on 6817)
# cannot answer for this one. No cgroup plug-ins: tasks stay in the caller's
# cgroup and nothing is left behind in the system's folders. Needs root (slurmd
# starts the jobs as their users) and the Debian packages slurm-wlm and munge.
set -euo pipefail

die() {
  echo "slurm-local: $*" >&2
  exit 1
}

need_programs() {
  local missing=()
  for p in munged mungekey slurmctld slurmd sinfo scontrol; do
    command -v "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] || die "missing ${missing[*]} (on Debian: apt-get install --no-install-recommends slurm-wlm munge)"
}

port_in_use() {
  # Listening TCP sockets of IPv4 and IPv6, port in hexadecimal.
  local hex
  hex=$(printf '%04X' "$1")
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v p=":$hex" '$2 ~ p"$" {found=1} END {exit !found}'
}

pick_port() {
  local port tries=0
  while :; do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if ! port_in_use "$port" && ! port_in_use $((port + 1)); then
      echo "$port"
      return
    fi
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || die "no free port found"
  done
}

pid_of() {
  [ -s "$1" ] && cat "$1" 2>/dev/null || true
}

# Ends one daemon by the pid it recorded, politely first.
end_pid() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Ends the processes by their ids, politely first, all at once.
end_pids() {
  local pid i alive
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for i in $(seq 50); do
    alive=
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ -n "$alive" ] || return 0
    sleep 0.1
  done
  for pid in "$@"; do kill -KILL "$pid" 2>/dev/null || true; done
}

stop_cluster() {
  local dir=$1
  [ -f "$dir/slurm.conf" ] || die "$dir holds no cluster started by this script"
  # The watchdog goes first so that it cannot race this stop; it leads its
  # own process group (its sleep goes with it).
  local watchdog
  watchdog=$(pid_of "$dir/watchdog.pid")
  if [ -n "$watchdog" ]; then
    kill -TERM -- "-$watchdog" 2>/dev/null || true
    end_pid "$watchdog"
  fi
  # Jobs still queued or running are cancelled while the cluster can do it,
  # so that their processes end with them.
  local jobs i
  jobs=$(SLURM_CONF=$dir/slurm.conf timeout 5 squeue -h -o %A 2>/dev/null || true)
  if [ -n "$jobs" ]; then
    # shellcheck disable=SC2086
    SLURM_CONF=$dir/slurm.conf timeout 5 scancel $jobs >/dev/null 2>&1 || true
    for i in $(seq 50); do
      [ -z "$(SLURM_CONF=$dir/slurm.conf timeout 5 squeue -h -o %A 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  # Whatever is left of this cluster's jobs (batch steps, their tasks) is
  # known by its environment: a job id, and this cluster's configuration.
  # A shell that merely uses the cluster has no job id and is left alone.
  local pids=() file
  for file in $(grep -lzxF "SLURM_CONF=$dir/slurm.conf" /proc/[0-9]*/environ 2>/dev/null || true); do
    grep -qz '^SLURM_JOB_ID=' "$file" 2>/dev/null && pids+=("$(basename "$(dirname "$file")")")
  done
  for f in slurmctld.pid slurmd.pid; do
    [ -n "$(pid_of "$dir/$f")" ] && pids+=("$(pid_of "$dir/$f")")
  done
  [ ${#pids[@]} -eq 0 ] || end_pids "${pids[@]}"
  end_pid "$(pid_of "$dir/munged.pid")"
  rm -rf -- "$dir"
}

start_cluster() {
  local dir=$1 owner=$2 ttl=$3
  need_programs
  [ "$(id -u)" -eq 0 ] || die "needs root (slurmd starts jobs as their users)"
  if [ -z "$dir" ]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/slurm-local.XXXXXX")
  else
    [ ! -e "$dir" ] || [ -z "$(ls -A "$dir" 2>/dev/null)" ] || die "$dir exists and is not empty"
    mkdir -p -- "$dir"
  fi
  dir=$(cd "$dir" && pwd -P)
  # munged's socket must be reachable through every folder above it.
  chmod 755 "$dir"
  mkdir -m 700 "$dir/state" "$dir/spool"

  mungekey -c -k "$dir/munge.key" >/dev/null
  chmod 600 "$dir/munge.key"
  setsid munged -F --socket="$dir/munge.sock" --key-file="$dir/munge.key" --pid-file="$dir/munged.pid" \
    --seed-file="$dir/munge.seed" --log-file=/dev/null </dev/null >"$dir/munged.out" 2>&1 &
  echo $! >"$dir/munged.pid"

  local ctld_port node_port cpus
  ctld_port=$(pick_port)
  node_port=$((ctld_port + 1))
  cpus=$(nproc)
  cat >"$dir/slurm.conf" <<EOF
ClusterName=glimmerlocal
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge.sock
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
DependencyParameters=kill_invalid_depend
SchedulerParameters=batch_sched_delay=0
MailProg=/bin/true
# Cancelled jobs get SIGKILL a second after SIGTERM, so a stop is quick.
KillWait=1
ReturnToService=2
MaxArraySize=100001
MaxJobCount=200000
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
NodeName=glimmernode NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=local Nodes=glimmernode Default=YES MaxTime=INFINITE State=UP
EOF
  echo "export SLURM_CONF=$dir/slurm.conf" >"$dir/env"

  local i
  for i in $(seq 50); do
    [ -S "$dir/munge.sock" ] && break
    sleep 0.1
  done
  [ -S "$dir/munge.sock" ] || { cat "$dir/munged.out" >&2; stop_cluster "$dir"; die "munged did not start"; }

  SLURM_CONF=$dir/slurm.conf setsid slurmctld -D -i </dev/null >"$dir/slurmctld.out" 2>&1 &
  echo $! >"$dir/slurmctld.pid"
  SLURM_CONF=$dir/slurm.conf setsid slurmd -D -N glimmernode </dev/null >"$dir/slurmd.out" 2>&1 &
  echo $! >"$dir/slurmd.pid"

  local state=
  for i in $(seq 150); do
    state=$(SLURM_CONF=$dir/slurm.conf timeout 5 sinfo -h -o %T 2>/dev/null || true)
    [ "$state" = idle ] && break
    sleep 0.1
  done
  if [ "$state" != idle ]; then
    echo "slurm-local: the node did not become idle (state '$state'); logs:" >&2
    tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" "$dir/slurmctld.out" "$dir/slurmd.out" >&2 2>/dev/null || true
    stop_cluster "$dir"
    exit 1
  fi

  if [ -n "$owner" ] || [ -n "$ttl" ]; then
    local self
    self=$(cd "$(dirname "$0")" && pwd -P)/$(basename "$0")
    # The watchdog stops the cluster once its owner has gone or its time is
    # up, so that a test run that dies cannot leave daemons behind.
    setsid bash -c '
      dir=$1 owner=$2 ttl=$3 self=$4
      end=$(( $(date +%s) + ${ttl:-999999999} ))
      while [ -f "$dir/slurm.conf" ]; do
        if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then break; fi
        if [ "$(date +%s)" -ge "$end" ]; then break; fi
        sleep 1
      done
      rm -f "$dir/watchdog.pid"
      [ -f "$dir/slurm.conf" ] && exec "$self" stop "$dir"
    ' watchdog "$dir" "$owner" "$ttl" "$self" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watchdog.pid"
  fi
  echo "$dir"
  echo "export SLURM_CONF=$dir/slurm.conf"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  start)
    dir= owner= ttl=
    while [ $# -gt 0 ]; do
      case "$1" in
        --owner) owner=${2:?--owner needs a process id}; shift 2 ;;
        --ttl) ttl=${2:?--ttl needs seconds}; shift 2 ;;
        -*) die "unknown option $1" ;;
        *) [ -z "$dir" ] || die "one folder only"; dir=$1; shift ;;
      esac
    done
    start_cluster "$dir" "$owner" "$ttl"
    ;;
  stop)
    [ $# -eq 1 ] || die "usage: slurm-local.sh stop DIR"
    stop_cluster "$1"
    ;;
  status)
    [ $# -eq 1 ] || die "usage: slurm-local.sh status DIR"
    [ -f "$1/slurm.conf" ] && SLURM_CONF=$1/slurm.conf timeout 5 sinfo -h -o %T >/dev/null 2>&1
    ;;
  *)
    sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
