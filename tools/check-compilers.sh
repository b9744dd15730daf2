#!/usr/bin/env bash
# The other compilers CRAN builds with. Builds and installs the package with
# clang++ into .lib-clang, with -Wall -Wextra -pedantic for our sources (R's
# and Rcpp's headers are system headers here, so their own warnings do not
# count), and runs the test suite against that build. Then compiles src/*.cpp
# with the 64-bit Windows toolchain (MinGW-w64 g++), -Wall -pedantic: compile
# only, against this machine's R headers, as there is no R for Windows here
# to link or run against. Any warning fails.
#
#   tools/check-compilers.sh [clang | mingw]   both by default, or one of them
set -uo pipefail
cd "$(dirname "$0")/.."

which=${1:-both}
case "$which" in
  both | clang | mingw) ;;
  *) echo "usage: tools/check-compilers.sh [clang | mingw]" >&2; exit 2 ;;
esac
r_include=$(Rscript -e 'cat(R.home("include"))')
rcpp_include=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
system_headers="-isystem $r_include -isystem $rcpp_include"

check_clang() {
  local rc=0
  lib=.lib-clang
  rm -rf "$lib" && mkdir -p "$lib" check
  makevars=$(mktemp)
  trap 'rm -f "$makevars"' EXIT
  flags="-O2 -Wall -Wextra -pedantic"
  cat >"$makevars" <<MAKEVARS
CXX = clang++
CXX11 = clang++
CXX14 = clang++
CXX17 = clang++
CPPFLAGS = $system_headers
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
MAKEVARS
  log=check/clang-build.log
  if ! R_MAKEVARS_USER="$makevars" R CMD INSTALL --preclean --clean --no-test-load \
    --library="$lib" . >"$log" 2>&1; then
    cat "$log"
    echo "clang: build FAILED"
    return 1
  fi
  grep -q "clang++" "$log" || { echo "clang: the build did not use clang++"; rc=1; }
  if grep -q "warning:" "$log"; then
    grep -A3 "warning:" "$log"
    echo "clang: $(grep -c 'warning:' "$log") warnings"
    rc=1
  else
    echo "clang: built with 0 warnings"
  fi
  # The suite, gctorture included, and a fifth of the fuzz cases, which all
  # ran against the g++ build in R CMD check. The tests of the table
  # builders, quillotModel(), quillotFormat(), the profile bounds and the
  # bootstrap and its store test R code, which the compiler does not touch:
  # they ran in R CMD check, and hand the routine only ordinary data frames,
  # as every other test file does.
  R_LIBS="$(pwd)/$lib" NOT_CRAN=true QUILLOT_FUZZ_CASES=${QUILLOT_FUZZ_CASES:-2000} \
    QUILLOT_TESTS_SKIP=${QUILLOT_TESTS_SKIP-'^(table|random|varcov-nlme|format|model|profile|boot.*|store.*)$'} \
    Rscript tools/run-tests.R || rc=1
  bash tools/check-api.sh "$lib/quillot/libs/quillot.so" || rc=1
  return $rc
}

check_mingw() {
  local rc=0
  mingw=x86_64-w64-mingw32-g++
  warnings=0
  for f in src/*.cpp; do
    out=$($mingw -std=gnu++17 -O2 -Wall -pedantic $system_headers -DNDEBUG \
      -c "$f" -o /dev/null 2>&1) || { echo "$out"; echo "MinGW-w64: $f does not compile"; rc=1; }
    if grep -q "warning:" <<<"$out"; then
      echo "$out"
      warnings=$((warnings + $(grep -c "warning:" <<<"$out")))
    fi
  done
  if [ $warnings -gt 0 ]; then
    echo "MinGW-w64: $warnings warnings"
    rc=1
  else
    echo "MinGW-w64: src/*.cpp compile with 0 warnings"
  fi
  return $rc
}

rc=0
[ "$which" = mingw ] || check_clang || rc=1
[ "$which" = clang ] || check_mingw || rc=1
exit $rc
