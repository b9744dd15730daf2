#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck against the package installed
# in .lib. Fails on any memory error, and on any block definitely lost from
# quillot's own code (R itself keeps much memory reachable at exit).
set -uo pipefail

mkdir -p check
log=check/valgrind.log
rm -f "$log"
# Every test file runs, as in the full suite (NOT_CRAN=true) but some parts
# lighter: gctorture has already run in R CMD check (under valgrind it would
# take most of an hour); a thousand fuzz cases (a hundred grouped data.table
# calls) cover every path several times; each failing kind runs a few times
# on small tables, since valgrind finds leaks itself, where R CMD check
# measures heap growth over hundreds of calls.
NOT_CRAN=true QUILLOT_GCTORTURE=false QUILLOT_FUZZ_CASES=${QUILLOT_FUZZ_CASES:-1000} \
  QUILLOT_FAULT_REPEATS=${QUILLOT_FAULT_REPEATS:-3} \
  R -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=none --log-file=$log" \
  --vanilla --slave -f tools/run-tests.R
rc=$?

grep -E "ERROR SUMMARY|definitely lost:" "$log" | sed 's/^==[0-9]*== */valgrind: /'
lost=$(awk '/definitely lost in loss record/ {keep = 1; block = ""}
  keep {block = block $0 "\n"}
  /^==[0-9]+== *$/ {if (keep && block ~ /quillot/) printf "%s", block; keep = 0}' "$log")
if [ -n "$lost" ]; then
  echo "valgrind: blocks definitely lost from quillot's code:"
  echo "$lost"
  rc=1
fi
[ $rc -eq 0 ] && echo "valgrind: OK" || echo "valgrind: FAILED (see $log)"
exit $rc
