# What a bootstrap gives: its replicates' tables (as.data.frame()), the
# fit's own tables with bootstrap SEs and percentile bounds
# (quillotTable(), quillotRandom(), quillotFormat()), a printed summary and
# histograms. The replicates are read through the store each time, so that
# a run kept in a database is never held whole in memory.

#' @export
as.data.frame.quillot_boot <- function(x, row.names = NULL, optional = FALSE,
                                       which = c("fixed", "random", "status"),
                                       ...) {
  which <- match.arg(which)
  out <- store_read(x$store, x$run, which, x$B)
  if (is.null(out)) out <- empty_replicates(x, which)
  out
}

# The columns of a table without rows: a fit without random effects has no
# "random" rows.
empty_replicates <- function(x, which) {
  template <- switch(which,
    status = data.frame(Status = character(), Message = character()),
    fixed = quillotTable(x$fit)[0L, ],
    random = random_table(character(), character(), numeric(), numeric(),
      numeric(), numeric(), 0.95, character()))
  row.names(template) <- NULL
  cbind(data.frame(Replicate = integer()), template)
}

#' @export
quillotTable.quillot_boot <- function(fit, transform = NULL, level = 0.95,
                                      ci = c("Wald", "profile"),
                                      labels = NULL, group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  check_boot_ci(ci, call)
  bt <- fit
  table <- quillotTable(bt$fit, transform = transform, level = level,
    labels = labels, group = group)
  reps <- boot_estimates(bt, "fixed", call)
  funs <- transform_functions(transform, fixed_names(bt$fit))
  rows <- row.names(table)
  for (i in seq_along(rows)) {
    e <- reps$Estimate[reps$Parameter == rows[i]]
    e <- e[is.finite(e)]
    partial_estimates(length(e), table$Estimate[i], rows[i], reps, call)
    if (length(e) < 2L) next
    f <- if (i <= length(funs)) funs[[i]] else identity
    fe <- if (identical(f, identity)) e else f(e)
    table <- boot_figures(table, i, e, fe, table[["Back-transformed"]][i],
      level)
  }
  table
}

#' @export
quillotRandom.quillot_boot <- function(fit, level = 0.95,
                                       ci = c("Wald", "profile"), ...) {
  call <- generic_call("quillotRandom")
  check_random_args(call, level, ...)
  check_boot_ci(ci, call)
  bt <- fit
  table <- quillotRandom(bt$fit, level = level)
  reps <- boot_estimates(bt, "random", call)
  for (i in seq_len(nrow(table))) {
    e <- reps$Estimate[reps$Group == table$Group[i] &
      reps$Term == table$Term[i]]
    e <- e[is.finite(e)]
    partial_estimates(length(e), table$Estimate[i],
      paste(table$Term[i], "|", table$Group[i]), reps, call)
    if (length(e) < 2L) next
    table <- boot_figures(table, i, e, e, table$Estimate[i], level)
  }
  table
}

# Row i of a fit's table with the bootstrap's figures: the SD of the
# replicates' estimates `e`, and the %RSE and percentile bounds of `fe`,
# the same on the scale reported, relative to the fit's `reported` value.
boot_figures <- function(table, i, e, fe, reported, level) {
  bounds <- percentile(fe, level)
  table$SE[i] <- stats::sd(e)
  table[["%RSE"]][i] <- if (is.finite(reported) && reported != 0) {
    100 * stats::sd(fe) / abs(reported)
  } else NA_real_
  table[["CI Lower"]][i] <- bounds[1L]
  table[["CI Upper"]][i] <- bounds[2L]
  table[["CI Method"]][i] <- "bootstrap percentile"
  table
}

# The fit's fixed effects, the first rows of its table, to which a
# transform applies.
fixed_names <- function(fit) {
  if (inherits(fit, "lme")) return(names(fit$coefficients$fixed))
  if (inherits(fit, "merMod")) return(names(lme4::fixef(fit)))
  if (inherits(fit, "gls")) return(names(fit$coefficients))
  if (isS4(fit) && requireNamespace("stats4", quietly = TRUE)) {
    return(names(stats4::coef(fit)))
  }
  names(stats::coef(fit))
}

# A bootstrap's bounds are its percentiles: the fit's own table is built
# with the Wald bounds, which they replace; profiling would only cost.
check_boot_ci <- function(ci, call) {
  if (identical(ci_choice(ci), "profile")) {
    fail(call, "`ci` does not apply to a bootstrap: its bounds are the percentiles of its replicates, \"CI Method\" \"bootstrap percentile\".")
  }
}

percentile <- function(x, level) {
  unname(stats::quantile(x, c((1 - level) / 2, (1 + level) / 2), type = 7L))
}

# The replicates' rows of `which` that have estimates, with a warning that
# says how many of B failed, or an error where none has.
boot_estimates <- function(bt, which, call) {
  status <- as.data.frame(bt, which = "status")
  used <- status$Replicate[status$Status %in% c("ok", "warning")]
  failed <- status[status$Status == "error", , drop = FALSE]
  if (!length(used)) {
    fail(call, sprintf(
      "no replicate of the bootstrap has estimates: all %d refits failed; the first said: %s.",
      nrow(status), paste(utils::head(unique(failed$Message), 3L),
        collapse = "; ")))
  }
  if (nrow(failed)) {
    warning(structure(class = c("quillot_failed_replicates", "warning",
      "condition"), list(message = sprintf(
      "%d of the %d replicates failed and are left out; the bootstrap figures use the other %d. See as.data.frame(bt, which = \"status\") for their messages.",
      nrow(failed), bt$B, length(used)), call = call)))
  }
  reps <- as.data.frame(bt, which = which)
  structure(reps[reps$Replicate %in% used, , drop = FALSE], used = length(used))
}

# A row that the fit estimates but some replicates used do not (a factor
# level that the sample lacks, whose coefficient the refit's table leaves
# out, or an estimate that is not finite): its figures are those of the
# replicates that have it, which is said rather than left silent.
partial_estimates <- function(n, estimate, row, reps, call) {
  used <- attr(reps, "used")
  if (!is.finite(estimate) || n >= used) return(invisible())
  warning(simpleWarning(sprintf(
    "%d of the %d replicates used have no finite estimate of \"%s\" (a term that the sample cannot estimate, such as a factor level it lacks); the bootstrap figures of that row use the other %d.",
    used - n, used, row, n), call))
}

#' @export
print.quillot_boot <- function(x, ...) {
  status <- as.data.frame(x, which = "status")
  counts <- table(factor(status$Status, c("ok", "warning", "error")))
  cat(sprintf("Bootstrap of a %s fit: %s resampling, B = %d, seed %s\n",
    class_text(x$fit), x$type, x$B, format(x$seed)))
  cat(sprintf("Replicates: %s; %s s\n",
    paste(counts, names(counts), collapse = ", "),
    format(signif(x$elapsed, 3))))
  # The counts above say what the table's warning would.
  print(without_failed_warning(quillotTable(x)))
  invisible(x)
}

without_failed_warning <- function(expr) {
  withCallingHandlers(expr, quillot_failed_replicates = function(w) {
    invokeRestart("muffleWarning")
  })
}

#' @export
plot.quillot_boot <- function(x, ...) {
  # The title of each histogram says how many replicates it shows.
  table <- without_failed_warning(quillotTable(x))
  reps <- without_failed_warning(boot_estimates(x, "fixed", NULL))
  rows <- row.names(table)[table[["CI Method"]] %in% "bootstrap percentile"]
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(rows)))
  on.exit(graphics::par(old))
  for (p in rows) {
    e <- reps$Estimate[reps$Parameter == p]
    e <- e[is.finite(e)]
    graphics::hist(e, main = sprintf("%s (%d of %d replicates)", p,
      length(e), x$B), xlab = "Estimate", ...)
    graphics::abline(v = table[p, "Estimate"], lwd = 2)
    graphics::abline(v = c(table[p, "CI Lower"], table[p, "CI Upper"]),
      lty = 2)
  }
  invisible(x)
}

# quillotFormat()'s input where it holds bootstraps, alone or as elements of
# a list: each becomes its table.
boot_format_input <- function(x) {
  if (inherits(x, "quillot_boot")) return(quillotTable(x))
  if (is.list(x) && !is.data.frame(x) && !is.object(x)) {
    at <- vapply(x, inherits, NA, "quillot_boot")
    x[at] <- lapply(x[at], quillotTable)
  }
  x
}
