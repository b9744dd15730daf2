#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck against the package installed
# in R_LIBS (.lib under make). Fails on any memory error, and on any block
# definitely lost from quillot's own code (R itself keeps much memory
# reachable at exit).
set -uo pipefail

mkdir -p check
log=check/valgrind.log
rm -f "$log"
# Every test file runs, as in the full suite (NOT_CRAN=true) but some parts
# lighter: gctorture has already run in R CMD check (under valgrind it would
# take most of an hour); a thousand fuzz cases (a hundred grouped data.table
# calls) cover every path several times; each failing kind runs a few times
# on small tables, since valgrind finds leaks itself, where R CMD check
# measures heap growth over hundreds of calls. The tests of quillotTable(),
# quillotRandom() and the variance parameters of nlme's fits (test-table.R,
# test-random.R, test-varcov-nlme.R) do not run here: they fit models with
# nlme, lme4, lm, glm and nls, which under valgrind takes minutes and checks
# those packages' compiled code, not ours; they reach the routine only with
# ordinary data frames, which every other file here hands it. R CMD check
# runs them, as it runs those of quillotModel() and the profile bounds
# (test-model.R, test-profile.R) and of the bootstrap and its store
# (test-boot*.R, test-store*.R), which fit models many times over. Nor do
# the tests of quillotFormat() (test-format.R), R code alone, which calls no
# compiled code of ours but through those ordinary data frames. For the same reason the one test that loads lme4 outside
# those files skips itself here (QUILLOT_VALGRIND): loading lme4 alone takes
# some 20 s under valgrind, and another S4 fit takes its path.
skip=${QUILLOT_TESTS_SKIP-^(table|random|varcov-nlme|format|model|profile|boot.*|store.*)$}
NOT_CRAN=true QUILLOT_VALGRIND=true QUILLOT_GCTORTURE=false QUILLOT_FUZZ_CASES=${QUILLOT_FUZZ_CASES:-1000} \
  QUILLOT_FAULT_REPEATS=${QUILLOT_FAULT_REPEATS:-3} QUILLOT_TESTS_SKIP="$skip" \
  R -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=none --log-file=$log" \
  --vanilla --slave -f tools/run-tests.R
rc=$?

if [ -n "$skip" ]; then
  left=$(ls tests/testthat | sed -n 's/^test-\(.*\)\.R$/\1/p' | grep -E "$skip" | sed 's/.*/test-&.R/')
  [ -n "$left" ] && echo "valgrind: left out $(echo $left) (tools/valgrind.sh says why)"
fi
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
