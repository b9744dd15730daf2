#!/usr/bin/env bash
# Builds the package and runs R CMD check --as-cran on it (no manual, no
# checks that need the network). Prints the test summary and the check status;
# fails on any error, warning or note. The tests run in full (NOT_CRAN=true,
# as testthat's skip_on_cran() reads it); NOT_CRAN=false runs the light suite
# that CRAN runs.
#
#   tools/check.sh [dir]           builds into dir (default check/), then checks
#   tools/check.sh --build [dir]   only builds the tarball into dir
#   tools/check.sh --check [dir]   only checks the tarball built there
# (make test builds once, and installs and checks that one tarball at once.)
set -uo pipefail

export NOT_CRAN=${NOT_CRAN:-true}

steps=both
case "${1:-}" in
  --build) steps=build; shift ;;
  --check) steps=check; shift ;;
esac
out=${1:-check}
export R_PROFILE_USER="$(pwd)/tools/check-profile.R"
# A build on its own leaves the rest of dir alone (make test keeps its logs
# there).
if [ "$steps" = both ]; then
  rm -rf "$out"
elif [ "$steps" = build ]; then
  rm -rf "$out/quillot.Rcheck" "$out"/quillot_*.tar.gz
fi
mkdir -p "$out"
cd "$out" || exit 1

if [ "$steps" != check ]; then
  R CMD build --no-manual .. || exit 1
  [ "$steps" = build ] && exit 0
fi
tarball=$(ls quillot_*.tar.gz 2>/dev/null | head -n 1)
[ -n "$tarball" ] || { echo "check: no tarball in $out"; exit 1; }

export _R_CHECK_CRAN_INCOMING_=FALSE
export _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=FALSE
export _R_CHECK_SYSTEM_CLOCK_=FALSE
# The vignettes are neither run nor built here a second time: R CMD build
# has just run their code and built them from the same sources, against the
# package built from the same sources, and the site builds them once more.
R CMD check --as-cran --no-manual --no-vignettes "$tarball"
rc=$?

rout=$(ls quillot.Rcheck/tests/testthat.Rout* 2>/dev/null | head -n 1)
summary=""
[ -n "$rout" ] && summary=$(grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$rout" | tail -n 1)
echo
if [ -n "$summary" ]; then
  [ "$NOT_CRAN" = true ] && echo "testthat ran the full suite (NOT_CRAN=true)" ||
    echo "testthat ran the light suite (NOT_CRAN=$NOT_CRAN)"
  echo "testthat $summary"
  echo "$summary" | sed -E 's/^\[ FAIL ([0-9]+) \| WARN ([0-9]+) \| SKIP ([0-9]+) \| PASS ([0-9]+) \]$/testthat: \4 passed, \1 failed, \3 skipped/'
  grep -E '^── (Skip|Warning|Failure|Error)' "$rout" || true
  # The reasons for skips, listed under this heading.
  sed -n '/^══ Skipped tests/,/^$/{/^• /p}' "$rout"
else
  echo "testthat: no summary found (the tests did not run to the end)"
  [ -n "$rout" ] && tail -n 40 "$rout"
  rc=1
fi

status=$(grep -E '^Status: ' quillot.Rcheck/00check.log | tail -n 1)
echo "R CMD check ${status:-Status: unknown}"
[ "$status" = "Status: OK" ] || rc=1
exit $rc
