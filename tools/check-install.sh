#!/usr/bin/env bash
# Installs the tarball that R CMD check checked (check/quillot_*.tar.gz) into
# a fresh library, as a user would install it, and checks in a new R process
# that sees only that library besides R's own: library(quillot) works, the
# five vignettes ("quillot", "bootstrap", "model-development",
# "stored-tables" and "unusual-tables") are
# listed and built, the help page is found. Then fails if a built vignette loads any script, style sheet
# or font over the network.
set -uo pipefail
cd "$(dirname "$0")/.."

# make test passes the library that tools/check-user.sh installed the
# tarball into, as a plain user following the README; without one, the
# tarball is installed here, into a fresh library.
if [ $# -gt 0 ]; then
  lib=$1
else
tarball=$(ls check/quillot_*.tar.gz 2>/dev/null | head -n 1)
[ -n "$tarball" ] || { echo "install: no tarball in check/ (run tools/check.sh first)"; exit 1; }
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
log=check/install-tarball.log
if ! env -u R_LIBS R CMD INSTALL --library="$lib" "$tarball" >"$log" 2>&1; then
  cat "$log"
  echo "install: R CMD INSTALL $tarball FAILED"
  exit 1
fi
fi

# R_LIBS_USER is pointed at an empty place, so that the fresh library and
# R's site and system libraries are all the new process sees.
env -u R_LIBS R_LIBS="$lib" R_LIBS_USER="$lib" Rscript --vanilla -e '
  stopifnot(requireNamespace("quillot", quietly = TRUE))
  suppressPackageStartupMessages(library(quillot))
  where <- dirname(getNamespaceInfo("quillot", "path"))
  if (normalizePath(where) != normalizePath(Sys.getenv("R_LIBS"))) {
    stop("quillot was loaded from ", where)
  }
  v <- vignette(package = "quillot")$results
  vignettes <- c("quillot", "bootstrap", "model-development",
    "stored-tables", "unusual-tables")
  for (name in vignettes) {
    if (!name %in% v[, "Item"]) {
      stop("vignette(package = \"quillot\") does not list \"", name, "\"")
    }
  }
  html <- system.file("doc", paste0(vignettes, ".html"), package = "quillot")
  if (length(html) != length(vignettes)) stop("a built vignette is not installed")
  if (length(help("quillotParFixedDf", package = "quillot")) != 1) {
    stop("help(\"quillotParFixedDf\", package = \"quillot\") finds no page")
  }
  tb <- quillotParFixedDf(data.frame(Estimate = 1:2, row.names = c("a", "b")))
  stopifnot(identical(tb$Estimate, c(a = 1, b = 2)))
  cat("install: the checked tarball installs; library(), the five vignettes and help() find quillot\n")
  writeLines(html, file.path(Sys.getenv("R_LIBS"), "vignette-paths"))
' || { echo "install: FAILED"; exit 1; }

# What a browser would fetch: scripts, style sheets and fonts, in tags or CSS.
while IFS= read -r html; do
  fetched=$(grep -o -i -E '<script[^>]*src="?https?:[^" >]*|<link[^>]*href="?https?:[^" >]*|@import[^;]*https?:[^;]*|url\(["'"'"']?https?:[^)]*' "$html")
  if [ -n "$fetched" ]; then
    echo "$fetched"
    echo "vignette: $(basename "$html") loads the above over the network"
    exit 1
  fi
done <"$lib/vignette-paths"
echo "vignette: the built HTML of the five vignettes loads nothing over the network"
