#!/usr/bin/env bash
# Makes sure R and the packages that quillot needs are installed. Installs
# them from Debian's packages with apt-get when it can (as root, or with
# password-less sudo); otherwise says exactly what is missing, and fails.
#
#   tools/setup.sh            what `make test` and `make demo` need: building,
#                             the test suite, the checks and the site
#   tools/setup.sh --install  what building and installing needs, nothing
#                             more: R with a C++ compiler, Rcpp, and what the
#                             vignette builds with
#   tools/setup.sh --site     what building needs, and the site: pkgdown and
#                             the packages that the vignette uses when it can
#                             (tibble, DBI, RSQLite, lme4)
#   tools/setup.sh --bench    the full set, the bench package and broom.mixed
#                             (quillotTable() is timed against it)
set -euo pipefail

mode=${1:-full}
case "$mode" in
  full | --install | --site | --bench) ;;
  *) echo "usage: tools/setup.sh [--install | --site | --bench]" >&2; exit 2 ;;
esac

# R package -> Debian package
r_packages="Rcpp:r-cran-rcpp future:r-cran-future progressr:r-cran-progressr knitr:r-cran-knitr markdown:r-cran-markdown nlme:r-cran-nlme"
if [ "$mode" != "--install" ]; then
  r_packages="$r_packages tibble:r-cran-tibble DBI:r-cran-dbi RSQLite:r-cran-rsqlite lme4:r-cran-lme4 pkgdown:r-cran-pkgdown"
fi
tools=()
if [ "$mode" = full ] || [ "$mode" = --bench ]; then
  r_packages="$r_packages testthat:r-cran-testthat data.table:r-cran-data.table roxygen2:r-cran-roxygen2 MASS:r-cran-mass flextable:r-cran-flextable future.apply:r-cran-future.apply parallelly:r-cran-parallelly RPostgreSQL:r-cran-rpostgresql future.batchtools:r-cran-future.batchtools"
  # command:Debian package. R CMD check validates the HTML manual with tidy
  # and checks the size of PDFs with qpdf; valgrind runs the suite; clang
  # and MinGW-w64 are the other compilers CRAN builds with; nm lists the
  # entry points the library imports.
  # PostgreSQL's server and a one-node Slurm cluster (with munge) are
  # started by the tests of the bootstrap's store and of its runs on a
  # scheduler.
  tools=(tidy:tidy qpdf:qpdf valgrind:valgrind clang++:clang
    x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64 nm:binutils
    pg_ctlcluster:postgresql slurmctld:slurmctld slurmd:slurmd munged:munge
    sbatch:slurm-client)
fi
if [ "$mode" = "--bench" ]; then
  r_packages="$r_packages bench:r-cran-bench broom.mixed:r-cran-broom.mixed"
fi

missing=()       # Debian packages
missing_r=()     # R packages, for machines without Debian's packages
have_r=yes
if ! command -v Rscript >/dev/null 2>&1 || ! command -v R >/dev/null 2>&1; then
  have_r=no
  missing+=(r-base-dev)
else
  # R 4.1.0 or later: the package calls R_NewEnv().
  if ! Rscript -e 'quit(status = getRversion() < "4.1.0")' >/dev/null 2>&1; then
    echo "setup: quillot needs R 4.1.0 or later; this is $(R --version | head -n 1)" >&2
    exit 1
  fi
  # The C++ compiler that R builds packages with (r-base-dev brings it).
  cxx=$(R CMD config CXX 2>/dev/null | awk '{print $1}')
  if [ -z "$cxx" ] || ! command -v "$cxx" >/dev/null 2>&1; then
    missing+=(r-base-dev)
  fi
fi
for pair in ${tools[@]+"${tools[@]}"}; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
done
for pair in $r_packages; do
  pkg=${pair%%:*}
  if [ "$have_r" = no ] ||
    ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing+=("${pair#*:}")
    missing_r+=("$pkg")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if command -v apt-get >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null && sudo="sudo -n"
  fi
  if [ "$(id -u)" -eq 0 ] || [ -n "$sudo" ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    exit 0
  fi
fi

{
  echo "setup: missing: ${missing[*]}"
  if command -v apt-get >/dev/null 2>&1; then
    echo "setup: cannot install them here (not root, no password-less sudo). As root, run:"
  else
    echo "setup: cannot install them here (no apt-get). On Debian, as root, run:"
  fi
  echo "  apt-get install ${missing[*]}"
  echo "and then run make again."
  if [ ${#missing_r[@]} -gt 0 ]; then
    list=$(printf '"%s", ' "${missing_r[@]}")
    echo "Without Debian's packages, the R packages missing are installed from R with"
    echo "  install.packages(c(${list%, }))"
  fi
} >&2
exit 1
