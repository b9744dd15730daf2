#!/usr/bin/env bash
# A throwaway one-node Slurm cluster, all of it in DIR: its own munge key,
# socket, pid and log files, its own slurm.conf with ports of its own, state
# and spool directories, pid and log files. Nothing in /etc/munge,
# /etc/slurm, /run or /var is read or written, so it never meets another
# munged or cluster on the machine. The node is this machine, with 4 CPUs
# (job slots) and 4096 MB of memory whatever the machine has, so that jobs
# asking for memory are accepted.
#
#   tools/slurm-cluster.sh start DIR    starts munged, slurmctld and slurmd,
#                                       waits until the node is idle, then
#                                       prints SLURM_CONF=DIR/slurm.conf
#   tools/slurm-cluster.sh stop DIR     stops those daemons, by the process
#                                       ids that start recorded in DIR,
#                                       once it has cancelled the jobs left
#   tools/slurm-cluster.sh status DIR   sinfo and squeue of that cluster
#
# The daemons run as root (SlurmUser=root), so start needs root; where the
# Debian packages are missing, it installs them (munge, slurmctld, slurmd,
# slurm-client), as tools/setup.sh does. Clients reach the cluster with
# SLURM_CONF set to the printed path. stop removes nothing but what start
# put in DIR's run/ (the pid files); the logs stay in DIR.
set -uo pipefail

usage() { echo "usage: tools/slurm-cluster.sh start|stop|status DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2
case "$action" in start | stop | status) ;; *) usage ;; esac

say() { echo "slurm-cluster: $*"; }
die() { echo "slurm-cluster: $*" >&2; exit 1; }

# Sends SIGTERM to the daemon whose pid file is run/NAME.pid, waits up to
# 10 s for it to end, then SIGKILL. Only that process id is signalled.
stop_one() {
  local name=$1 file="$dir/run/$1.pid" pid
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      say "$name ($pid) did not stop on SIGTERM; killed"
    fi
  fi
  rm -f "$file"
}

# Jobs still running or pending are cancelled first, through the cluster
# itself (its own squeue and scancel), and given 10 s to end: a job step
# outlives its slurmd.
stop_jobs() {
  local ids
  [ -s "$dir/run/slurmctld.pid" ] && kill -0 "$(cat "$dir/run/slurmctld.pid")" 2>/dev/null || return 0
  export SLURM_CONF="$dir/slurm.conf"
  ids=$(squeue -h -o %i 2>/dev/null)
  [ -n "$ids" ] || return 0
  say "cancelling the jobs left: $(echo $ids)"
  scancel $ids
  for _ in $(seq 100); do
    [ -z "$(squeue -h -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  say "jobs still listed after 10 s: $(squeue -h -o %i 2>/dev/null | tr '\n' ' ')"
}

stop_all() {
  stop_jobs
  # The node first; munged last, since the others talk to it while they
  # stop.
  stop_one slurmd
  stop_one slurmctld
  stop_one munged
}

if [ "$action" = stop ]; then
  [ -d "$dir/run" ] || die "no cluster in $dir"
  stop_all
  say "stopped the cluster in $dir"
  exit 0
fi

if [ "$action" = status ]; then
  [ -s "$dir/slurm.conf" ] || die "no cluster in $dir"
  export SLURM_CONF="$dir/slurm.conf"
  sinfo && squeue
  exit
fi

[ "$(id -u)" -eq 0 ] || die "the daemons run as root (SlurmUser=root): run this as root"
export PATH="$PATH:/usr/sbin"
missing=()
for pair in munged:munge mungekey:munge slurmctld:slurmctld slurmd:slurmd sbatch:slurm-client; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  command -v apt-get >/dev/null 2>&1 || die "missing: ${missing[*]} (Debian's packages), and no apt-get"
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    die "could not install ${missing[*]}"
fi

mkdir -p "$dir" || die "cannot create $dir"
dir=$(cd "$dir" && pwd)
for name in munged slurmctld slurmd; do
  f=$dir/run/$name.pid
  [ -s "$f" ] && kill -0 "$(cat "$f")" 2>/dev/null &&
    die "a cluster is running in $dir already ($name, process $(cat "$f")); stop it first"
done
# munged refuses a key or socket directory that others can write to.
mkdir -p "$dir"/{munge,run,log,state,spool}
chmod 700 "$dir" "$dir/munge"

# Two free TCP ports next to each other, from a range of its own picked by
# the process id, so that two clusters started at once differ. A port is
# free when no socket of the machine has it as its local port (read from
# /proc, which a fresh Debian has where it may lack ss).
port_free() {
  ! awk -v p="$(printf '%04X' "$1")" 'FNR > 1 {split($2, a, ":"); if (a[2] == p) used = 1}
    END {exit !used}' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
base=$((20000 + ($$ % 2000) * 2))
for _ in $(seq 200); do
  port_free "$base" && port_free $((base + 1)) && break
  base=$((base + 2))
  [ $base -ge 24000 ] && base=20000
done
ctld_port=$base
slurmd_port=$((base + 1))

key=$dir/munge/munge.key
[ -s "$key" ] || mungekey --create --keyfile="$key" >/dev/null 2>&1 ||
  { dd if=/dev/urandom of="$key" bs=1024 count=1 status=none; }
chmod 400 "$key"
socket=$dir/munge/munge.socket

host=$(hostname -s)
conf=$dir/slurm.conf
: >"$dir/plugstack.conf"
cat >"$conf" <<CONF
# Written by tools/slurm-cluster.sh for a throwaway cluster in $dir.
ClusterName=quillot$$
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
PlugStackConfig=$dir/plugstack.conf
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.own.pid
SlurmdPidFile=$dir/run/slurmd.own.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SlurmdParameters=config_overrides
ReturnToService=2
# Short waits: a cancelled job is killed 2 s after SIGTERM, and a finished
# one leaves squeue after 30 s, since the clients poll.
KillWait=2
MinJobAge=30
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=4 RealMemory=4096 State=UNKNOWN
PartitionName=quillot Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$conf

# Each daemon in the foreground of a process of its own, whose id is
# recorded: stop signals exactly that process.
launch() {
  local name=$1
  shift
  setsid "$@" </dev/null >>"$dir/log/$name.out" 2>&1 &
  echo $! >"$dir/run/$name.pid"
}
fail_start() {
  say "$1; the logs:"
  tail -n 20 "$dir"/log/* >&2
  stop_all
  exit 1
}

launch munged munged --foreground --socket="$socket" --key-file="$key" \
  --pid-file="$dir/run/munged.own.pid" --log-file="$dir/log/munged.log" \
  --seed-file="$dir/munge/munged.seed" --force
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail_start "munged did not start"

launch slurmctld slurmctld -D -i -f "$conf"
launch slurmd slurmd -D -f "$conf" -N "$host"

# Idle: registered, and no reason holding it (drained, down).
state=""
for _ in $(seq 120); do
  for name in munged slurmctld slurmd; do
    kill -0 "$(cat "$dir/run/$name.pid")" 2>/dev/null || fail_start "$name ended"
  done
  state=$(sinfo -h -n "$host" -o %t 2>/dev/null)
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] || fail_start "the node is not idle after 60 s (state: ${state:-none})"
echo "SLURM_CONF=$conf"
