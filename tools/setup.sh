#!/usr/bin/env bash
# Makes sure R and the packages that quillot builds, tests and benchmarks with
# are installed. Installs them from Debian's packages with apt-get when it can;
# otherwise says exactly what to install, and fails.
set -euo pipefail

# R package -> Debian package
r_packages="Rcpp:r-cran-rcpp testthat:r-cran-testthat tibble:r-cran-tibble data.table:r-cran-data.table roxygen2:r-cran-roxygen2 knitr:r-cran-knitr markdown:r-cran-markdown nlme:r-cran-nlme"
if [ "${1:-}" = "--bench" ]; then
  r_packages="$r_packages bench:r-cran-bench"
fi

missing=()
if ! command -v Rscript >/dev/null 2>&1 || ! command -v R >/dev/null 2>&1; then
  missing+=(r-base-dev)
fi
# R CMD check validates the HTML manual with tidy.
command -v tidy >/dev/null 2>&1 || missing+=(tidy)
# It also needs qpdf to check the size of PDFs in the built package.
command -v qpdf >/dev/null 2>&1 || missing+=(qpdf)
command -v valgrind >/dev/null 2>&1 || missing+=(valgrind)
# The other compilers CRAN builds with: clang, and MinGW-w64 for Windows.
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64)
command -v nm >/dev/null 2>&1 || missing+=(binutils)
for pair in $r_packages; do
  pkg=${pair%%:*}
  deb=${pair#*:}
  if [[ " ${missing[*]-} " == *" r-base-dev "* ]] ||
    ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing+=("$deb")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if command -v apt-get >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null && sudo="sudo -n"
  fi
  if [ "$(id -u)" -eq 0 ] || [ -n "$sudo" ]; then
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    exit 0
  fi
fi
echo "setup: cannot install packages here. Install these Debian packages, then run again:" >&2
echo "  apt-get install ${missing[*]}" >&2
echo "(elsewhere: R >= 4.1.0 with the R packages Rcpp, testthat, tibble, data.table, roxygen2, knitr, markdown, nlme; HTML tidy, qpdf, valgrind, clang and MinGW-w64 g++)" >&2
exit 1
