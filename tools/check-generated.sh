#!/usr/bin/env bash
# Fails when the generated files differ from what Rcpp and roxygen2 generate
# from the sources (src/RcppExports.cpp, R/RcppExports.R, NAMESPACE, man/),
# when the rendered help page lacks one of the ten column names (an
# unescaped % in Rd starts a comment and silently drops the rest of a line),
# shows a message other than as R prints it (escaped quotes), lacks the
# messages it gives in short or its link to the article "Unusual tables",
# or when that article lacks one of the messages that quillot's own code
# raises in full.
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
  # Fails, naming them, unless every one of `texts` is in `where`.
  need <- function(texts, where, what) {
    absent <- texts[!vapply(texts, grepl, NA, where, fixed = TRUE)]
    if (length(absent)) {
      cat(what, "lacks", paste(absent, collapse = " | "), "\n")
      quit(status = 1)
    }
  }
  page <- utils::capture.output(tools::Rd2txt("man/quillotParFixedDf.Rd",
    options = list(underline_titles = FALSE)))
  text <- gsub("\\s+", " ", paste(page, collapse = " "))
  need(sprintf("\"%s\"", known), text, "help page: the rendered page")
  if (grepl("\\\"", text, fixed = TRUE)) {
    cat("help page: the rendered page shows escaped quotes\n")
    quit(status = 1)
  }
  # The page gives the errors in short and links the article that lists
  # them all.
  on_page <- c(
    "Not a table:",
    "Not compatible with requested type: [type=character; target=double].",
    "Not compatible with requested type: [type=character; target=logical].",
    "Expecting a single value: [extent=2].",
    "useRowNames must be TRUE or FALSE.",
    "\x27names\x27 attribute [<n>] must be the same length as the vector [<m>]",
    "vignette(\"unusual-tables\", package = \"quillot\")"
  )
  need(on_page, text, "help page: the rendered page")
  # The article as its readers see it: without HTML comments, which hold
  # notes for its writers.
  article <- paste(readLines("vignettes/unusual-tables.Rmd"), collapse = "\n")
  article <- gsub("(?s)<!--.*?-->", " ", article, perl = TRUE)
  article <- gsub("\\s+", " ", article)
  messages <- c(
    "Expecting a single value: [extent=<n>]. useRowNames must be TRUE or FALSE.",
    "Not compatible with requested type: [type=<type>; target=logical]. useRowNames must be TRUE or FALSE.",
    "Not compatible with requested type: [type=<type>; target=list].",
    "Not compatible with requested type: [type=<type>; target=double].",
    # What follows it, for a column that cannot become double.
    "Column \"<name>\" cannot become double; no other column was converted.",
    "Column \"<name>\" cannot become double; \"<a>\" was converted already.",
    "Column \"<name>\" cannot become double; \"<a>\" and \"<b>\" were converted already.",
    "Not a table: it is a matrix; convert it with as.data.frame() first.",
    "Not a table: as.list() gives it elements without names; convert it with as.data.frame() first.",
    "Not a table: it is a list of tables; normalise each table on its own.",
    "Not a table: it is a POSIXlt date-time.",
    "Not a table: it is of class <class>, which has no columns; build a model fit\x27s table with quillotTable(fit).",
    "Not a table: element <name> has no name.",
    "Not a table: it has <n> row names, but element <name> has <m> rows.",
    "Not a table: element <name> is of type <type>, which cannot be a column.",
    "Not a table: element <name> is a POSIXlt date-time; convert it with as.POSIXct() first.",
    "Not a table: element <name> is of class <class>, which cannot be a column; build a model fit\x27s table with quillotTable(fit).",
    "Not a table: it has no row names and its elements differ in length (<n> and <m>); build a model fit\x27s table with quillotTable(fit).",
    "Not a table: it has more rows than a data frame can hold (<n>).",
    "Not a table: column \"<name>\" is a matrix, not one value per row; give it one of its columns.",
    "The table kept changing during the call: R code ran in each of 11 passes over it, the last time while column \"<name>\" was converted."
  )
  need(messages, article, "article: vignettes/unusual-tables.Rmd")
  cat("help page: all ten column names, the errors in short and the link to the article are on the rendered page\n")
  cat("article: every message is in vignettes/unusual-tables.Rmd\n")
' || rc=1
[ $rc -eq 0 ] && echo "generated files: OK"
exit $rc
