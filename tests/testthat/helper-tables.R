# The routine changes its input, so every fixture is a function that builds a
# fresh object; no table is ever shared between tests.

known_columns <- c(
  "Estimate", "SE", "%RSE", "Back-transformed", "CI Lower", "CI Upper",
  "BSV(SD)", "BSV(CV%)", "BSV(CV% or SD)", "Shrink(SD)%"
)

# A table as a fit leaves it: parameter names as row names, summary columns
# of mixed storage types, and a text column the routine must not touch.
par_table <- function() {
  data.frame(
    Parameter = c("Log Ka", "Log Cl", "Log V"),
    Estimate = c(0.45, 1, 3),
    SE = c(0.196, 0.0853, 0.0454),
    "%RSE" = c(44L, 9L, 2L),
    "Back-transformed" = c(1.57, 2.72, 20),
    "CI Lower" = c(TRUE, FALSE, NA),
    "CI Upper" = c(2.3, 3.21, 22),
    "BSV(CV%)" = c(71L, 27L, NA),
    "Shrink(SD)%" = c(-0.02, 3, 10),
    row.names = c("tka", "tcl", "tv"),
    check.names = FALSE
  )
}

# A list whose columns are held by nothing else (a data frame built by
# data.frame() or read.csv() leaves its columns referenced more than once).
unshared_table <- function(rows = c("tka", "tcl")) {
  tb <- list(Estimate = c(0.45, 1), SE = c(0.2, 0.1))
  attr(tb, "row.names") <- rows
  tb
}

# The message of the condition `expr` signals, so that texts can be compared
# whole rather than by pattern.
error_message <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = conditionMessage)
}

# The address of an object, to tell whether two values are one object.
# data.table::address() needs no special build of R; tracemem() needs R built
# with memory profiling.
address <- function(x) {
  if (requireNamespace("data.table", quietly = TRUE)) {
    return(data.table::address(x))
  }
  on.exit(untracemem(x))
  tracemem(x)
}

has_address <- function() {
  requireNamespace("data.table", quietly = TRUE) || capabilities("profmem")
}

skip_if_no_address <- function() {
  skip_if_not(has_address(),
    "neither data.table nor an R built with memory profiling is available")
}

skip_if_no_tracemem <- function() {
  skip_if_not(capabilities("profmem"), "R was built without memory profiling")
}

# Evaluates `expr` with the given variables in a child of the global
# environment. data.table runs `[` as data.frame's method unless the calling
# code is data.table-aware, and code run from the global environment is.
dt_eval <- function(expr, ...) {
  eval(substitute(expr), list2env(list(...), parent = globalenv()))
}

# Each case a list of a quoted call and the exact message of the error it
# must raise, with that call as the error's.
expect_refused <- function(cases, env = parent.frame()) {
  for (case in cases) {
    err <- tryCatch(eval(case[[1]], env), error = identity)
    info <- paste(deparse(case[[1]]), collapse = "")
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]], info = info)
    expect_identical(conditionCall(err), case[[1]], info = info)
  }
}
