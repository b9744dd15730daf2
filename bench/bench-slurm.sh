#!/usr/bin/env bash
# Starts a throwaway one-node Slurm cluster (tools/slurm-cluster.sh, as
# root), runs bench/bench-slurm.R against it and stops it, also when the
# script fails. Elsewhere (not root), says why it does not run.
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "bench-slurm: the local Slurm cluster runs as root; skipped"
  exit 0
fi
dir=$(mktemp -d)
trap 'bash tools/slurm-cluster.sh stop "$dir" >/dev/null 2>&1; rm -rf "$dir"' EXIT
conf=$(bash tools/slurm-cluster.sh start "$dir" | sed -n 's/^SLURM_CONF=//p')
[ -n "$conf" ] || { echo "bench-slurm: the cluster did not start"; exit 1; }
SLURM_CONF="$conf" Rscript bench/bench-slurm.R
