# The tables of a named list of fits stacked into one: quillotTable(),
# quillotRandom() and quillotModel() of a list. Each fit goes through the
# generic as it would alone, so that a method of any class (a bootstrap's)
# gives its rows; the list's names become the "Model" column, and for
# quillotTable() the rows' own names the "Name" column, which together key
# every row of a database table to which the fits' tables are appended one
# by one.

# While a list is stacked, `seen` is an environment in which check_names()
# and check_labels() record the parameters and rows of each fit and the
# names of `transform` and `labels` that they found, instead of refusing
# the names that this fit lacks: a name is a typo only where no fit has it.
stacking <- new.env(parent = emptyenv())

# `build(element)` gives one fit's table. Its errors and warnings name the
# element; the list's own are checked by the caller. `key`: whether a
# "Name" column holds each table's row names.
stack_tables <- function(fit, build, call, key) {
  models <- names(fit)
  tables <- vector("list", length(fit))
  for (k in seq_along(fit)) {
    warned <- list()
    tables[[k]] <- tryCatch(
      withCallingHandlers(build(fit[[k]]), warning = function(w) {
        warned[[length(warned) + 1L]] <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      }),
      error = function(e) {
        fail(call, paste0(element_ref(models[k]), ": ", conditionMessage(e)))
      })
    # Given once the table is built, so that a warning that
    # options(warn = 2) makes an error is not taken for the table's own.
    for (w in warned) {
      warning(simpleWarning(paste0(element_ref(models[k]), ": ", w), call))
    }
  }
  columns <- names(tables[[1L]])
  for (k in seq_along(tables)[-1L]) {
    if (!identical(names(tables[[k]]), columns)) {
      fail(call, sprintf(
        "The tables of %s and %s have different columns, so they do not stack: %s and %s.",
        element_ref(models[1L]), element_ref(models[k]), name_list(columns),
        name_list(names(tables[[k]]))))
    }
  }
  rows <- vapply(tables, function(tb) .row_names_info(tb, 2L), 0L)
  out <- list(Model = rep.int(models, rows))
  if (key) {
    out$Name <- unlist(lapply(tables, row.names), use.names = FALSE)
  }
  for (name in columns) {
    out[[name]] <- unlist(lapply(tables, .subset2, name), use.names = FALSE)
  }
  structure(out, row.names = c(NA_integer_, -sum(rows)), class = "data.frame")
}

# The names of `transform` and `labels` that no fit of the list has, after
# every table was built with the names each fit has.
check_stacked_names <- function(seen, transform, labels, call) {
  unknown <- setdiff(names(if (is.list(transform)) transform), seen$transform)
  if (length(unknown)) {
    fail(call, sprintf(
      "`transform` names %s %s, which no fit in `fit` has; their fixed effects are %s.",
      if (length(unknown) == 1L) "parameter" else "parameters",
      name_list(unknown), name_list(seen$params)))
  }
  unknown <- setdiff(names(labels), seen$labels)
  if (length(unknown)) {
    fail(call, sprintf(
      "`labels` names %s %s, which no table of the fits in `fit` has; their rows are %s.",
      if (length(unknown) == 1L) "row" else "rows",
      name_list(unknown), name_list(seen$rows)))
  }
}

# quillotTable() of a named list, its elements checked.
stacked_table <- function(fit, transform, level, ci, labels, group, call,
                          ...) {
  seen <- new.env(parent = emptyenv())
  seen$params <- seen$transform <- seen$rows <- seen$labels <- character()
  # A method that stacks a list of its own restores the caller's record.
  outer <- stacking$seen
  stacking$seen <- seen
  on.exit(stacking$seen <- outer)
  out <- stack_tables(fit, function(x) {
    quillotTable(x, transform = transform, level = level, ci = ci,
      labels = labels, group = group, ...)
  }, call, key = TRUE)
  check_stacked_names(seen, transform, labels, call)
  quillotParFixedDf(out)
  out
}
