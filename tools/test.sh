#!/usr/bin/env bash
# make test: every test and check, on two cores. The package is built once,
# into check/quillot_*.tar.gz; R CMD check checks that tarball while, on the
# other core, a plain user installs it as the README says, and valgrind runs
# the suite against that install. The same install then serves the
# installed-package check, the API check, the site and the demo. Two lanes:
#
#   A: R CMD build; a one-node Slurm cluster (as root), R CMD check
#      --as-cran, the cluster stopped; the installed tarball; R's API;
#      the site; the demo as a plain user; the clang build and its suite
#   B: the generated files and the MinGW-w64 compile (while the tarball
#      builds); the tarball installed as a plain user; the suite under
#      valgrind
#
# B is the longer lane, so it does nothing before the install that could
# delay it: what it does while the tarball builds takes less time than the
# build.
#
# Each step's output goes to check/logs/<step>.log; a line says when a step
# ends, and once all have ended the logs follow in a fixed order, then the
# times. Fails if any step fails; a step whose input failed is skipped.
set -uo pipefail
cd "$(dirname "$0")/.."

rm -rf check .lib-clang
mkdir -p check/logs
home=$(mktemp -d)
# The one-node Slurm cluster that the bootstrap's tests on a scheduler run
# on (tools/slurm-cluster.sh, all of it in this directory): started just
# before R CMD check, stopped once it ends, and here too, at the end of any
# run that stops early.
slurm=$(mktemp -d)
stop_slurm() {
  if [ -d "$slurm/run" ]; then
    bash tools/slurm-cluster.sh stop "$slurm" >>"$logs/slurm.log" 2>&1
    cp -r "$slurm/log" "$logs/slurm-daemons"
  fi
  rm -rf "$slurm"
}
trap 'stop_slurm; rm -rf "$home"' EXIT
chmod 755 "$home"
logs=check/logs
begin=$SECONDS
TIMEFORMAT='%R %U %S'

# NAME.rc, which the other lane may be waiting for, appears whole.
ended_with() {
  echo "$2" >"$logs/$1.rc.new" && mv "$logs/$1.rc.new" "$logs/$1.rc"
}
# step NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log, and
# records its exit status and its wall and CPU seconds (its children's too).
# It is timed in a subshell of its own: timed in this shell, its CPU time
# would also take in the other lane's, once this shell reaps that lane.
step() {
  local name=$1
  shift
  ( time "$@" >"$logs/$name.log" 2>&1 ) 2>"$logs/$name.time"
  local rc=$?
  ended_with "$name" "$rc"
  local wall
  wall=$(awk '{printf "%.0f", $1}' "$logs/$name.time")
  printf 'make test: [%3d s] %-13s %s in %s s\n' $((SECONDS - begin)) "$name" \
    "$([ "$rc" -eq 0 ] && echo done || echo FAILED)" "$wall"
  return "$rc"
}
skip() {
  echo "skipped: $2" >"$logs/$1.log"
  ended_with "$1" skipped
  printf 'make test: [%3d s] %-13s skipped (%s)\n' $((SECONDS - begin)) "$1" "$2"
}
# Waits until step NAME has ended; true if it passed.
ended() {
  until [ -e "$logs/$1.rc" ]; do sleep 0.5; done
  [ "$(cat "$logs/$1.rc")" = 0 ]
}

# R CMD check passes its environment on to the tests: QUILLOT_SLURM_CONF
# names the cluster's slurm.conf, or QUILLOT_SLURM_SKIP says why there is
# none, and its tests skip with that reason. As root, tools/slurm-cluster.sh
# installs Debian's packages where they are missing (tools/setup.sh has
# already, under make).
start_slurm() {
  if [ "$(id -u)" -ne 0 ]; then
    local missing=""
    for d in munged slurmctld slurmd sbatch; do
      PATH="$PATH:/usr/sbin" command -v $d >/dev/null 2>&1 || missing="$missing $d"
    done
    if [ -n "$missing" ]; then
      export QUILLOT_SLURM_SKIP="Debian's packages of Slurm and munge are not installed (no$missing)"
    else
      export QUILLOT_SLURM_SKIP="make test runs as $(id -un), not as root, and the cluster's daemons run as root"
    fi
    echo "make test: no Slurm cluster: $QUILLOT_SLURM_SKIP"
  elif step slurm bash tools/slurm-cluster.sh start "$slurm"; then
    QUILLOT_SLURM_CONF=$(sed -n 's/^SLURM_CONF=//p' "$logs/slurm.log")
    export QUILLOT_SLURM_CONF
  else
    export QUILLOT_SLURM_SKIP="the cluster did not start (check/logs/slurm.log)"
  fi
}

lane_a() {
  if ! step build bash tools/check.sh --build check; then
    for s in check check-install check-api site check-site demo; do skip $s "no tarball"; done
    step clang bash tools/check-compilers.sh clang
    return
  fi
  start_slurm
  step check bash tools/check.sh --check check
  stop_slurm
  if ended install; then
    local lib
    lib=$(cat "$home/library-path")
    step check-install bash tools/check-install.sh "$lib"
    step check-api bash tools/check-api.sh "$lib/quillot/libs/quillot.so"
    if step site env R_LIBS="$lib" bash -c 'if Rscript tools/site.R >check/site.log 2>&1; then
        echo "site: built into site/ (its log: check/site.log)"
      else cat check/site.log; echo "site: FAILED to build"; exit 1; fi'; then
      step check-site Rscript tools/check-site.R
    else
      skip check-site "the site did not build"
    fi
    step demo bash tools/check-user.sh demo "$home"
  else
    for s in check-install check-api site check-site demo; do skip $s "the install failed"; done
  fi
  # The clang build writes into src/, so it waits for R CMD build to end.
  step clang bash tools/check-compilers.sh clang
}

lane_b() {
  # While the tarball builds: these only read the sources.
  step generated bash tools/check-generated.sh
  step mingw bash tools/check-compilers.sh mingw
  if ! ended build; then
    skip install "no tarball"
    skip valgrind "no tarball"
    return
  fi
  if step install bash tools/check-user.sh install "$(ls check/quillot_*.tar.gz)" "$home"; then
    step valgrind env R_LIBS="$(cat "$home/library-path")" bash tools/valgrind.sh
  else
    skip valgrind "the install failed"
  fi
}

lane_b &
lane_b_pid=$!
lane_a
wait $lane_b_pid

# The logs in a fixed order, as the steps would run one after another.
order="build $([ -e "$logs/slurm.rc" ] && echo slurm) check install check-install demo generated check-api site check-site valgrind clang mingw"
for s in $order; do
  echo
  echo "======== $s"
  cat "$logs/$s.log"
done

echo
echo "make test: step times (wall and CPU seconds, CPU = user + system)"
failed=""
skipped=""
for s in $order; do
  rc=$(cat "$logs/$s.rc")
  if [ "$rc" = skipped ]; then
    printf '  %-13s skipped\n' "$s"
    skipped="$skipped $s"
  else
    awk -v s="$s" '{printf "  %-13s %6.1f s wall %6.1f s CPU\n", s, $1, $2 + $3}' "$logs/$s.time"
    [ "$rc" = 0 ] || failed="$failed $s"
  fi
done
cpu=$(cat "$logs"/*.time | awk '{cpu += $2 + $3} END {printf "%.0f", cpu}')
echo "make test: $((SECONDS - begin)) s wall, $cpu s CPU in its steps; load now $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)"
if [ -n "$failed$skipped" ]; then
  echo "make test: FAILED:$failed${skipped:+ (skipped:$skipped)}"
  exit 1
fi
echo "make test: OK"
