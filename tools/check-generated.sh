#!/usr/bin/env bash
# Fails when the generated files differ from what Rcpp and roxygen2 generate
# from the sources (src/RcppExports.cpp, R/RcppExports.R, NAMESPACE, man/),
# or when the rendered help page lacks one of the ten column names (an
# unescaped % in Rd starts a comment and silently drops the rest of a line).
set -uo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r DESCRIPTION NAMESPACE R src man "$tmp"/
rm -f "$tmp"/src/*.o "$tmp"/src/*.so
(cd "$tmp" && Rscript -e 'invisible(Rcpp::compileAttributes("."))' \
  -e 'suppressMessages(roxygen2::roxygenise(load_code = "source"))') \
  >"$tmp/log" 2>&1 || { cat "$tmp/log"; echo "generated files: FAILED to regenerate"; exit 1; }

rc=0
for f in src/RcppExports.cpp R/RcppExports.R NAMESPACE man; do
  if ! diff -r "$f" "$tmp/$f"; then
    echo "generated files: $f is not what the sources generate; run make docs"
    rc=1
  fi
done

Rscript -e '
  known <- c("Estimate", "SE", "%RSE", "Back-transformed", "CI Lower",
    "CI Upper", "BSV(SD)", "BSV(CV%)", "BSV(CV% or SD)", "Shrink(SD)%")
  page <- utils::capture.output(tools::Rd2txt("man/quillotParFixedDf.Rd",
    options = list(underline_titles = FALSE)))
  text <- gsub("\\s+", " ", paste(page, collapse = " "))
  missing <- known[!vapply(sprintf("\"%s\"", known), grepl, NA, text,
    fixed = TRUE)]
  if (length(missing)) {
    cat("help page: the rendered page lacks", paste(missing, collapse = ", "), "\n")
    quit(status = 1)
  }
  cat("help page: all ten column names are on the rendered page\n")
' || rc=1
[ $rc -eq 0 ] && echo "generated files: OK"
exit $rc
