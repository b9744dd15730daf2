# One callgrind run: CASE calls of the routine named by WHICH on a table of
# ROWS rows whose summary columns are TYPE ("double" or "integer"). NAMED=1
# gives the estimate columns the row names first; UNSHARED=1 makes every
# input's estimate columns its own. Driven by bench/callgrind.sh.
library(quillot)
env <- function(name, default) Sys.getenv(name, default)
Rcpp::sourceCpp(code = '
#include <Rcpp.h>
// [[Rcpp::export]]
SEXP floorRoutine(SEXP table, bool useRowNames) { return table; }
', cacheDir = file.path(tempdir(), "floor"))
sym <- if (env("WHICH", "quillot") == "floor") body(floorRoutine)[[2]] else
  quillot:::`_quillot_quillotParFixedDf`
known <- c("Estimate", "SE", "%RSE", "Back-transformed", "CI Lower",
  "CI Upper", "BSV(SD)", "BSV(CV%)", "BSV(CV% or SD)", "Shrink(SD)%")
rows <- as.numeric(env("ROWS", "12"))
calls <- as.integer(env("CALLS", "2000"))
value <- if (env("TYPE", "double") == "double") function(i) (seq_len(rows) + i) * 0.5 else
  function(i) seq_len(rows) + as.integer(i)
row_names <- paste0("p", seq_len(rows))
cols <- c(list(Parameter = paste("Log", seq_len(rows))),
  setNames(lapply(seq_along(known), value), known),
  list(n = seq_len(rows), Fixed = rep(FALSE, rows), label = rep("x", rows)))
if (env("NAMED", "0") == "1") {
  attr(cols$Estimate, "names") <- row_names
  attr(cols$SE, "names") <- row_names
}
tb <- structure(cols, row.names = row_names, class = "data.frame")
inputs <- lapply(seq_len(calls), function(i) {
  if (env("UNSHARED", "0") == "1") {
    # Plain list assignment: `$<-.data.frame` would leave the new columns
    # referenced from its own frame as well.
    x <- unclass(tb)
    x$Estimate <- tb$Estimate + 0
    x$SE <- tb$SE + 0
    class(x) <- "data.frame"
    return(x)
  }
  x <- tb
  attr(x, "copy") <- i
  attr(x, "copy") <- NULL
  x
})
run <- function(tables) for (t in tables) .Call(sym, t, TRUE)
run(inputs)
