# What bench.R, callgrind-case.R and the timing scripts of quillotTable() and
# quillotRandom() share: the floor routine, the tables fed to it and to
# quillot, and the formatting and writing of their results.

known <- c(
  "Estimate", "SE", "%RSE", "Back-transformed", "CI Lower", "CI Upper",
  "BSV(SD)", "BSV(CV%)", "BSV(CV% or SD)", "Shrink(SD)%"
)

# The floor: an empty routine behind the same generated .Call bracket as
# quillot's (an Rcpp export taking the table and a bool, with the RNG scope).
# Returns its native symbol, for .Call.
compile_floor <- function(cache_dir = tempdir()) {
  Rcpp::sourceCpp(code = '
#include <Rcpp.h>
// [[Rcpp::export]]
SEXP floorRoutine(SEXP table, bool useRowNames) { return table; }
', cacheDir = file.path(cache_dir, "quillot-floor"), env = environment())
  body(floorRoutine)[[2]]
}

# A fit's table: parameter names as row names (or, with `auto_rows`, the
# automatic row names of data.frame() without row names, of tibbles and of
# data.tables), the ten known columns and four others.
make_table <- function(rows, type = c("double", "integer"), named = FALSE,
                       auto_rows = FALSE) {
  type <- match.arg(type)
  values <- function(i) {
    v <- seq_len(rows) + i
    if (type == "double") v * 0.5 else as.integer(v)
  }
  row_names <- paste0("p", seq_len(rows))
  cols <- c(
    list(Parameter = paste("Log", seq_len(rows))),
    setNames(lapply(seq_along(known), values), known),
    list(n = seq_len(rows), Fixed = rep(FALSE, rows), label = rep("x", rows))
  )
  if (named) {
    # As the routine leaves them: the estimate columns carry the row names.
    attr(cols$Estimate, "names") <- row_names
    attr(cols$SE, "names") <- row_names
  }
  structure(cols, row.names = if (auto_rows) c(NA_integer_, -rows) else row_names,
    class = "data.frame")
}

# n fresh tables that share their columns with `template`: a new list each.
shallow_copies <- function(template, n) {
  lapply(seq_len(n), function(i) {
    attr(template, "copy") <- i
    attr(template, "copy") <- NULL
    template
  })
}

# n fresh tables whose estimate columns are held by nothing else.
unshared_copies <- function(template, n) {
  lapply(seq_len(n), function(i) {
    tb <- unclass(template)
    tb$Estimate <- template$Estimate + 0
    tb$SE <- template$SE + 0
    class(tb) <- "data.frame"
    tb
  })
}

# ---- what the timing scripts share -------------------------------------------

fmt <- function(s) {
  if (s >= 1e-3) sprintf("%.2f ms", s * 1e3) else sprintf("%.1f us", s * 1e6)
}

# Puts `section` (lines starting with `heading`) into RESULTS.md in place of
# the section of that heading, keeping the others; a section runs to the
# next second-level heading or the end. Returns the file's path.
write_section <- function(out_dir, heading, section) {
  path <- file.path(out_dir, "RESULTS.md")
  old <- if (file.exists(path)) readLines(path) else character()
  start <- match(heading, old)
  if (!is.na(start)) {
    later <- which(startsWith(old, "## ") & seq_along(old) > start)
    end <- if (length(later)) later[1] - 1L else length(old)
    kept_after <- if (end < length(old)) old[(end + 1L):length(old)] else character()
    old <- c(old[seq_len(start - 1L)], kept_after)
  }
  while (length(old) && !nzchar(old[length(old)])) old <- old[-length(old)]
  writeLines(c(old, "", section), path)
  path
}
