#!/usr/bin/env bash
# Builds quillot with AddressSanitizer and UndefinedBehaviorSanitizer into
# .lib-sanitize and runs the test suite with the ASan runtime preloaded into
# Debian's stock R (which is not itself instrumented: only quillot's code and
# the Rcpp headers compiled into it are checked).
set -euo pipefail

asan=$(${CXX:-g++} -print-file-name=libasan.so)
[ -f "$asan" ] || { echo "sanitize: no libasan.so for ${CXX:-g++}" >&2; exit 1; }
lib=$PWD/.lib-sanitize
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
mkdir -p "$lib"
git ls-files -z -co --exclude-standard | xargs -0 cp --parents -t "$build"

export LD_PRELOAD=$asan
# R frees little at exit, by design; leaks are valgrind's job here.
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
R_MAKEVARS_USER=$PWD/tools/sanitize.mk R CMD INSTALL --preclean --library="$lib" "$build"
R_LIBS=$lib NOT_CRAN=true Rscript tools/run-tests.R
echo "sanitize: OK"
