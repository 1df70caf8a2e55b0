#!/usr/bin/env bash
# A throwaway Slurm cluster in a folder of its own, for trying
# `glimmerflight farm` on one machine and for the farm tests.
#
#   scripts/slurm-local.sh start [DIR] [--nodes N] [--owner PID] [--ttl SECONDS]
#       Starts munged, slurmctld and slurmd with everything (key, sockets,
#       state, spool, logs) inside DIR (a new temporary folder when none is
#       given) and waits until the nodes are idle. Prints the folder and the
#       line to use it: export SLURM_CONF=DIR/slurm.conf
#       --nodes N    N nodes (default 1); more than one puts each node's
#                    slurmd in a network namespace of its own on a bridge
#       --owner PID  stop the cluster when that process has gone
#       --ttl S      stop the cluster after S seconds whatever happens
#   scripts/slurm-local.sh lose DIR NODE
#       Loses node NODE (1..N of a cluster of several) as a crashed machine
#       would be lost: its slurmd and every process of its jobs are killed.
#   scripts/slurm-local.sh stop DIR
#       Stops everything that start started in DIR and removes DIR, with the
#       namespaces and the bridge of a cluster of several nodes.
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
  for f in "$dir"/slurmctld.pid "$dir"/slurmd*.pid; do
    [ -n "$(pid_of "$f")" ] && pids+=("$(pid_of "$f")")
  done
  [ ${#pids[@]} -eq 0 ] || end_pids "${pids[@]}"
  remove_network "$dir"
  end_pid "$(pid_of "$dir/munged.pid")"
  rm -rf -- "$dir"
}

# The network of a cluster of several nodes, as recorded in DIR/network:
# "NET NODES", the bridge gfbrNET on 10.77.NET.1 and node K's namespace gfNETnK
# on 10.77.NET.(10+K).
net_of() { [ -s "$1/network" ] && cut -d' ' -f1 "$1/network" || true; }
nodes_of() { [ -s "$1/network" ] && cut -d' ' -f2 "$1/network" || echo 1; }

# Every process of node K (its slurmd, its job steps and their tasks) lives
# in the node's namespace. They are all stopped first, then killed, so that
# none sees another end and reports it: the controller learns of the loss
# only by the node falling silent, as when the machine is lost.
kill_node_processes() {
  local ns=$1 pids
  pids=$(ip netns pids "$ns" 2>/dev/null || true)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -STOP $pids 2>/dev/null || true
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
}

remove_network() {
  local dir=$1 net nodes k
  net=$(net_of "$dir")
  [ -n "$net" ] || return 0
  nodes=$(nodes_of "$dir")
  for k in $(seq "$nodes"); do
    kill_node_processes "gf${net}n$k"
    ip netns del "gf${net}n$k" 2>/dev/null || true
    ip link del "gf${net}n${k}h" 2>/dev/null || true
  done
  ip link del "gfbr$net" 2>/dev/null || true
}

# A /24 of 10.77.0.0/16 that no interface of this machine uses yet.
pick_net() {
  local net tries=0 used
  used=$(ip -4 -o addr show 2>/dev/null || true)
  while :; do
    net=$((1 + RANDOM % 250))
    if ! printf '%s\n' "$used" | grep -q " 10\.77\.$net\." && ! ip link show "gfbr$net" >/dev/null 2>&1; then
      echo "$net"
      return
    fi
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || die "no free address range found in 10.77.0.0/16"
  done
}

# The bridge with the controller's address, and per node a namespace joined
# to it by a veth pair. Nothing is routed beyond the bridge.
make_network() {
  local dir=$1 nodes=$2 net k ns
  command -v ip >/dev/null && command -v nsenter >/dev/null ||
    die "a cluster of several nodes needs ip and nsenter (packages iproute2, util-linux)"
  net=$(pick_net)
  echo "$net $nodes" >"$dir/network"
  ip link add "gfbr$net" type bridge || die "cannot make the bridge gfbr$net"
  ip addr add "10.77.$net.1/24" dev "gfbr$net"
  ip link set "gfbr$net" up
  for k in $(seq "$nodes"); do
    ns=gf${net}n$k
    ip netns add "$ns" || die "cannot make the network namespace $ns"
    ip link add "gf${net}n${k}h" type veth peer name "gf${net}n${k}c"
    ip link set "gf${net}n${k}c" netns "$ns"
    ip link set "gf${net}n${k}h" master "gfbr$net" up
    nsenter --net="/var/run/netns/$ns" ip link set lo up
    nsenter --net="/var/run/netns/$ns" ip addr add "10.77.$net.$((10 + k))/24" dev "gf${net}n${k}c"
    nsenter --net="/var/run/netns/$ns" ip link set "gf${net}n${k}c" up
  done
}

lose_node() {
  local dir=$1 k=$2 net nodes
  [ -f "$dir/slurm.conf" ] || die "$dir holds no cluster started by this script"
  net=$(net_of "$dir")
  [ -n "$net" ] || die "$dir is a one-node cluster; only a node of several can be lost"
  nodes=$(nodes_of "$dir")
  case $k in ''|*[!0-9]*) die "NODE is a number from 1 to $nodes" ;; esac
  [ "$k" -ge 1 ] && [ "$k" -le "$nodes" ] || die "NODE is a number from 1 to $nodes"
  kill_node_processes "gf${net}n$k"
  rm -f "$dir/slurmd.node$k.pid"
}

start_cluster() {
  local dir=$1 owner=$2 ttl=$3 nodes=$4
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

  local ctld_port node_port cpus ctld_host node_lines net k
  ctld_port=$(pick_port)
  node_port=$((ctld_port + 1))
  cpus=$(nproc)
  if [ "$nodes" -eq 1 ]; then
    ctld_host=localhost
    node_lines="NodeName=glimmernode NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=local Nodes=glimmernode Default=YES MaxTime=INFINITE State=UP"
  else
    make_network "$dir" "$nodes" || { stop_cluster "$dir"; die "the nodes' network could not be made"; }
    net=$(net_of "$dir")
    # slurmctld wants its own short host name, reached here on the bridge.
    ctld_host="$(hostname -s)(10.77.$net.1)"
    # The machine's processors shared out, at least two a node.
    cpus=$(( cpus / nodes ))
    [ "$cpus" -ge 2 ] || cpus=2
    node_lines=
    for k in $(seq "$nodes"); do
      node_lines+="NodeName=node$k NodeHostname=node$k NodeAddr=10.77.$net.$((10 + k)) CPUs=$cpus State=UNKNOWN
"
    done
    node_lines+="PartitionName=local Nodes=node[1-$nodes] Default=YES MaxTime=INFINITE State=UP"
  fi
  cat >"$dir/slurm.conf" <<EOF
ClusterName=glimmerlocal
SlurmctldHost=$ctld_host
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
# A lost node is marked down within seconds. Tasks come back to the queue
# only when they were submitted requeueable: the cluster's default is off,
# as on many real clusters.
SlurmdTimeout=10
JobRequeue=0
MaxArraySize=100001
MaxJobCount=200000
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.%n.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.%n.log
$node_lines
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
  if [ "$nodes" -eq 1 ]; then
    mkdir -m 700 "$dir/spool/glimmernode"
    SLURM_CONF=$dir/slurm.conf setsid slurmd -D -N glimmernode </dev/null >"$dir/slurmd.out" 2>&1 &
    echo $! >"$dir/slurmd.glimmernode.pid"
  else
    for k in $(seq "$nodes"); do
      mkdir -m 700 "$dir/spool/node$k"
      # nsenter, not "ip netns exec": that remounts /sys, and slurmd then
      # cannot set up its cgroup plug-in.
      setsid nsenter --net="/var/run/netns/gf${net}n$k" env SLURM_CONF="$dir/slurm.conf" \
        slurmd -D -N "node$k" </dev/null >"$dir/slurmd.node$k.out" 2>&1 &
      echo $! >"$dir/slurmd.node$k.pid"
    done
  fi

  local state= want
  want=$(printf 'idle%.0s\n' $(seq "$nodes"))
  for i in $(seq 300); do
    state=$(SLURM_CONF=$dir/slurm.conf timeout 5 sinfo -h -N -o %T 2>/dev/null || true)
    [ "$state" = "$want" ] && break
    sleep 0.1
  done
  if [ "$state" != "$want" ]; then
    echo "slurm-local: the nodes did not become idle (states: $(echo $state)); logs:" >&2
    tail -n 20 "$dir/slurmctld.log" "$dir"/slurmd.*.log "$dir/slurmctld.out" "$dir"/slurmd*.out >&2 2>/dev/null || true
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
    dir= owner= ttl= nodes=1
    while [ $# -gt 0 ]; do
      case "$1" in
        --nodes)
          nodes=${2:?--nodes needs a count}
          case $nodes in ''|*[!0-9]*) die "--nodes takes a count from 1 to 64" ;; esac
          [ "$nodes" -ge 1 ] && [ "$nodes" -le 64 ] || die "--nodes takes a count from 1 to 64"
          shift 2 ;;
        --owner) owner=${2:?--owner needs a process id}; shift 2 ;;
        --ttl) ttl=${2:?--ttl needs seconds}; shift 2 ;;
        -*) die "unknown option $1" ;;
        *) [ -z "$dir" ] || die "one folder only"; dir=$1; shift ;;
      esac
    done
    start_cluster "$dir" "$owner" "$ttl" "$nodes"
    ;;
  lose)
    [ $# -eq 2 ] || die "usage: slurm-local.sh lose DIR NODE"
    lose_node "$1" "$2"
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
    sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
