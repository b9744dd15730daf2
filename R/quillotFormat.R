# The presentation step on top of the record: a parameter table, or the
# tables of several fits, as text columns for a report. Rounding and pasting
# happen here and only here, so that the tables themselves stay numbers.

#' Format parameter tables for a report
#'
#' `quillotFormat()` turns a parameter table, as [quillotTable()] builds it,
#' into text ready for a report: estimates with their confidence bounds in
#' one cell, percentages with one decimal, empty cells where a figure is
#' `NA`. The result is a new plain data frame (class exactly `"data.frame"`,
#' automatic row names) of character columns, which goes as it is to
#' `knitr::kable()`, `flextable::flextable()` or [write.csv()]. The table
#' given is not changed.
#'
#' Only the table's columns are read, by their exact names: neither its class
#' nor its row names matter, so a table read back from a CSV file or a
#' database formats as the table that was stored.
#'
#' @section The columns:
#' The table needs the columns `"Parameter"`, `"Back-transformed"`,
#' `"CI Lower"`, `"CI Upper"` and `"CI Level"`. The columns `"%RSE"`,
#' `"BSV(CV%)"`, `"BSV(SD)"` and `"Shrink(SD)%"` are read where the table has
#' them; where it lacks one, its cells are empty. Other columns are not read
#' (`"Estimate"` and `"SE"` among them, nor `"BSV(CV% or SD)"`, which does not
#' say which rows hold a CV and which an SD). One row of the result for each
#' row of the table, in its order:
#' * `"Parameter"`: the table's `"Parameter"`, as text (`""` where `NA`).
#' * `"Estimate (95% CI)"`: the back-transformed estimate and its bounds,
#'   `"1.59 (1.08, 2.35)"`; the estimate alone where both bounds are `NA`
#'   (a residual error's row, say), `"0.700"`; a bound that is `NA` while the
#'   other is not leaves its place empty, `"1.59 (1.08, )"`; `""` where all
#'   three are `NA`. The level in the header is the table's `"CI Level"` as a
#'   percentage without trailing zeros: `0.9` gives `"Estimate (90% CI)"`,
#'   `0.975` `"Estimate (97.5% CI)"`. `"CI Level"` must be the same number,
#'   strictly between 0 and 1, on every row (see Errors). Where the table
#'   has a `"CI Method"` column, as [quillotTable()]'s tables do, the kinds
#'   of bounds it names follow the level, in the order of the rows:
#'   `"Estimate (95% CI, Wald)"`, `"Estimate (95% CI, bootstrap
#'   percentile)"`, or `"Estimate (95% CI, Wald/chi-square)"` for an `lm`'s
#'   table, whose residual SD has exact bounds.
#' * `"%RSE"`: one decimal, `"19.6"`.
#' * `"BSV"`: the CV with one decimal and a percent sign, `"71.6 %"`, where
#'   `"BSV(CV%)"` is given; otherwise the standard deviation from
#'   `"BSV(SD)"`, marked as such, `"0.167 (SD)"`; `""` where neither is.
#' * `"Shrinkage"`: one decimal and a percent sign, `"12.3 %"`; a negative
#'   shrinkage stays negative, `"-0.9 %"`.
#'
#' @section Numbers:
#' `digits` applies to the figures on the parameters' own scales: the
#' estimates, the bounds and the SDs of the variability. Each is rounded with
#' [signif()] and written on its own, without padding:
#' * from 0.0001 (inclusive) to 1e6 (exclusive), after rounding, in fixed
#'   notation with `digits` significant digits, trailing zeros included:
#'   with `digits = 3`, `2.5` gives `"2.50"`, `0.000123456` `"0.000123"`,
#'   `1234.5` `"1230"`, `-2.5` `"-2.50"`;
#' * below and above, in scientific notation with `digits` significant
#'   digits, so that cells stay short: `0.0000123456` gives `"1.23e-05"`,
#'   `123456789` `"1.23e+08"`, `1e-10` `"1.00e-10"`; `999999.9` rounds to
#'   `"1.00e+06"`;
#' * zero gives `"0"`, infinite values `"Inf"` and `"-Inf"`, and `NA` and
#'   `NaN` an empty string.
#'
#' The percentages (`"%RSE"`, the CV, the shrinkage) have one decimal
#' whatever `digits`, as pharmacometric reports give them: a CV of 71.6% is
#' read to a tenth of a percent, whether its parameter's estimate needs two
#' significant digits or five. `-0.04` gives `"0.0"`, not `"-0.0"`. From 1e6
#' on, a percentage (a %RSE of a parameter that the data do not determine)
#' is written in scientific notation with one decimal, `"1.2e+06"`.
#'
#' @section Several fits:
#' Given a named list of tables, one for each fit, the result has the column
#' `"Parameter"` and then one column of estimates for each fit, headed by the
#' fit's name and its level, `"m1: Estimate (95% CI)"` (so the fits may
#' differ in level). Only the estimates are put side by side; format each
#' table on its own, `lapply(tables, quillotFormat)`, for every column.
#'
#' Rows are matched by the `"Parameter"` column, the one key that a table
#' keeps when stored as CSV or in a database, where row names may be lost:
#' a parameter shown the same way is the same row. A name that a table gives
#' to more than one row (two parameters labelled alike) is matched by its
#' occurrence: its first row with the first row of that name in the other
#' tables, the second with the second. Rows come in the order in which they
#' first appear, going through the tables in the list's order; a fit without
#' a parameter has `""` on its row.
#'
#' @section Errors:
#' Errors carry the call and name the table (`x`, or `x[["m1"]]` in a list)
#' and the column at fault. `x` must be a data frame, or a non-empty list of
#' data frames with distinct, non-empty names; a model fit given in place of
#' a table is refused with the pointer to [quillotTable()]. A table that
#' lacks a needed
#' column is refused with the columns it lacks; where it has them under the
#' names that [read.csv()] or `DBI::dbReadTable()` make without
#' `check.names = FALSE` (`"CI.Lower"`), the error says so. A figure column
#' must be numeric (or logical, as a column of `NA` read back from a file
#' is), `"Parameter"` a character vector, a factor or another atomic vector.
#'
#' The level heads the column, so a table whose `"CI Level"` is absent, `NA`
#' on a row, not strictly between 0 and 1, or not the same on every row is
#' refused, rather than shown under a level its bounds may not have. To a
#' table made without that column, whoever knows the level of its bounds
#' adds it: `x[["CI Level"]] <- 0.95`. A table without rows has no level,
#' and is refused too.
#'
#' @param x A parameter table: a data frame with the columns listed below,
#'   as [quillotTable()] returns, or one read back from a file or a
#'   database; or a named list of such tables, one for each fit.
#' @param digits The number of significant digits of the estimates, the
#'   bounds and the SDs: a single whole number from 1 to 22 (the range that
#'   [signif()] takes).
#' @return A new data frame of character columns, one row per row of the
#'   table (or per parameter across the tables), with automatic row names.
#'   For one table, the columns `"Parameter"`, `"Estimate (95% CI)"` (with the
#'   table's level), `"%RSE"`, `"BSV"` and `"Shrinkage"`; for a list of
#'   tables, `"Parameter"` and one `"<name>: Estimate (95% CI)"` column for
#'   each.
#' @seealso [quillotTable()], which builds the tables;
#'   [quillotParFixedDf()], which normalises a table read back from a file.
#' @export
#' @examples
#' # A table in the columns of quillotTable(), built by hand: a log-normal
#' # Ka with a CV, an additive E0 with an SD, a Ke without a random effect,
#' # and the residual error.
#' tb <- data.frame(
#'   Parameter = c("Ka", "E0", "Ke", "sigma"),
#'   Estimate = c(0.466, 12.5, -2.45, 0.7),
#'   SE = c(0.196, 1.1, 0.0519, NA),
#'   "%RSE" = c(19.6, 8.8, 5.19, NA),
#'   "Back-transformed" = c(1.593, 12.5, 0.0859, 0.7),
#'   "CI Lower" = c(1.080, 10.3, 0.0775, NA),
#'   "CI Upper" = c(2.350, 14.7, 0.0952, NA),
#'   "BSV(CV%)" = c(71.63, NA, NA, NA),
#'   "BSV(SD)" = c(0.6436, 1.67, NA, NA),
#'   "Shrink(SD)%" = c(-0.857, 12.34, NA, NA),
#'   "CI Level" = 0.95,
#'   check.names = FALSE
#' )
#' quillotFormat(tb)
#' quillotFormat(tb, digits = 2)
#' if (requireNamespace("knitr", quietly = TRUE)) {
#'   knitr::kable(quillotFormat(tb))
#' }
#'
#' # Two fits side by side, matched by parameter.
#' fits <- list(linear = lm(dist ~ speed, cars),
#'   quadratic = lm(dist ~ speed + I(speed^2), cars))
#' quillotFormat(lapply(fits, quillotTable))
#'
#' # What cannot be shown is refused.
#' old <- tb[names(tb) != "CI Level"]
#' try(quillotFormat(old))
quillotFormat <- function(x, digits = 3) {
  problem <- format_input_problem(x)
  if (is.null(problem)) problem <- digits_problem(digits)
  if (!is.null(problem)) stop(problem)
  if (is.data.frame(x)) return(format_table(x, digits))
  format_fits(x, digits)
}

# ---- the formatted tables ----------------------------------------------------

format_table <- function(tb, digits) {
  n <- length(tb[["Parameter"]])
  cv <- figure_column(tb, "BSV(CV%)")
  omega <- figure_column(tb, "BSV(SD)")
  # A CV, where there is one, says more to a reader than the SD on the
  # estimation scale that it comes from.
  bsv <- rep("", n)
  bsv[!is.na(omega)] <- paste(significant(omega[!is.na(omega)], digits), "(SD)")
  bsv[!is.na(cv)] <- paste(one_decimal(cv[!is.na(cv)]), "%")
  shrink <- figure_column(tb, "Shrink(SD)%")
  shrinkage <- rep("", n)
  shrinkage[!is.na(shrink)] <- paste(one_decimal(shrink[!is.na(shrink)]), "%")
  columns <- list(
    parameter_text(tb[["Parameter"]]),
    estimate_cells(tb, digits),
    one_decimal(figure_column(tb, "%RSE")),
    bsv,
    shrinkage
  )
  names(columns) <- c("Parameter", estimate_header(tb), "%RSE", "BSV",
    "Shrinkage")
  text_frame(columns, n)
}

format_fits <- function(x, digits) {
  keys <- parameters <- character()
  for (tb in x) {
    p <- parameter_text(tb[["Parameter"]])
    k <- occurrence_keys(p)
    new <- !k %in% keys
    keys <- c(keys, k[new])
    parameters <- c(parameters, p[new])
  }
  estimates <- lapply(x, function(tb) {
    cells <- rep("", length(keys))
    cells[match(occurrence_keys(parameter_text(tb[["Parameter"]])), keys)] <-
      estimate_cells(tb, digits)
    cells
  })
  names(estimates) <- paste0(names(x), ": ",
    vapply(x, estimate_header, "", USE.NAMES = FALSE))
  text_frame(c(list(Parameter = parameters), estimates), length(keys))
}

# A name that a table gives to several rows is told apart by its occurrence,
# so that the k-th "Ka" of one fit meets the k-th "Ka" of another. The count
# comes first and holds no ":", so two different pairs never give one key.
occurrence_keys <- function(parameters) {
  occurrence <- stats::ave(seq_along(parameters), parameters, FUN = seq_along)
  paste0(occurrence, ":", parameters)
}

text_frame <- function(columns, n) {
  structure(columns, row.names = c(NA_integer_, -n), class = "data.frame")
}

parameter_text <- function(p) {
  p <- as.character(p)
  p[is.na(p)] <- ""
  p
}

# A column the table may lack reads as NA, so that its cells are empty.
figure_column <- function(tb, name) {
  if (name %in% names(tb)) {
    as.double(tb[[name]])
  } else {
    rep(NA_real_, length(tb[["Parameter"]]))
  }
}

estimate_cells <- function(tb, digits) {
  value <- significant(figure_column(tb, "Back-transformed"), digits)
  lower <- figure_column(tb, "CI Lower")
  upper <- figure_column(tb, "CI Upper")
  bounds <- !is.na(lower) | !is.na(upper)
  interval <- paste0("(", significant(lower, digits), ", ",
    significant(upper, digits), ")")
  cells <- value
  cells[bounds] <- ifelse(nzchar(value[bounds]),
    paste(value[bounds], interval[bounds]), interval[bounds])
  cells
}

# The table's checks have made sure of one level, strictly between 0 and 1.
# Ten significant digits write 100 * 0.95 (95.00000000000001) as "95". The
# kinds of bounds that the table's "CI Method" gives follow, in the order
# of the rows: "Wald", or "Wald/chi-square" for an lm's table, whose
# residual SD has exact bounds.
estimate_header <- function(tb) {
  level <- as.double(tb[["CI Level"]][1L])
  methods <- unique(stats::na.omit(as.character(tb[["CI Method"]])))
  sprintf("Estimate (%s%% CI%s)", sprintf("%.10g", 100 * level),
    if (length(methods)) paste0(", ", paste(methods, collapse = "/")) else "")
}

# ---- numbers as text ---------------------------------------------------------

# `digits` significant digits, trailing zeros kept since they are
# significant; fixed notation from 1e-4 to 1e6 and scientific beyond, so
# that a cell never runs to a dozen zeros. formatC(format = "fg", flag =
# "#") would do the rounding but writes 100 as "100." and pads Inf.
significant <- function(x, digits) {
  out <- rep("", length(x))
  out[x %in% Inf] <- "Inf"
  out[x %in% -Inf] <- "-Inf"
  out[x %in% 0] <- "0"
  at <- which(is.finite(x) & x != 0)
  r <- signif(x[at], digits)
  e <- floor(log10(abs(r)))
  # log10() of a number just below a power of ten may round up to it.
  e <- e - (abs(r) < 10^e) + (abs(r) >= 10^(e + 1))
  fixed <- e >= -4 & e < 6
  out[at[fixed]] <- sprintf("%.*f", as.integer(pmax(digits - 1 - e[fixed], 0)),
    r[fixed])
  out[at[!fixed]] <- sprintf("%.*e", as.integer(digits - 1), r[!fixed])
  out
}

# Percentages: one decimal, a rounded zero without its sign.
one_decimal <- function(x) {
  out <- rep("", length(x))
  out[x %in% Inf] <- "Inf"
  out[x %in% -Inf] <- "-Inf"
  at <- which(is.finite(x))
  r <- round(x[at], 1)
  r[r == 0] <- 0
  big <- abs(r) >= 1e6
  out[at[!big]] <- sprintf("%.1f", r[!big])
  out[at[big]] <- sprintf("%.1e", r[big])
  out
}

# ---- argument checks ---------------------------------------------------------
# Each returns the message for what is wrong, or NULL, so that quillotFormat()
# raises the error itself and R shows the call users made.

format_needed <- c("Parameter", "Back-transformed", "CI Lower", "CI Upper",
  "CI Level")
format_optional <- c("%RSE", "BSV(CV%)", "BSV(SD)", "Shrink(SD)%")

format_input_problem <- function(x) {
  if (is.data.frame(x)) return(format_table_problem(x, "x"))
  if (!is.list(x) || is.object(x)) {
    return(paste0("`x` must be a parameter table (a data frame, as quillotTable() returns) or a named list of them; it is ",
      describe(x), ".", fit_hint(x, "quillotFormat(quillotTable(fit))")))
  }
  if (!length(x)) {
    return("`x` is an empty list; give a parameter table, or a named list of them, one for each fit.")
  }
  nms <- names(x)
  if (is.null(nms)) {
    return("`x` is a list without names; name the tables, list(m1 = tb1, m2 = tb2), since the names head the columns.")
  }
  unnamed <- which(is.na(nms) | !nzchar(nms))
  if (length(unnamed)) {
    return(sprintf(
      "Every table in the list `x` must be named, since the names head the columns; %s %s %s.",
      if (length(unnamed) == 1L) "element" else "elements",
      paste0(unnamed, collapse = ", "),
      if (length(unnamed) == 1L) "is not" else "are not"))
  }
  if (anyDuplicated(nms)) {
    return(sprintf(
      "`x` names %s more than once; each table needs a name of its own, since the names head the columns.",
      name_list(unique(nms[duplicated(nms)]))))
  }
  for (name in nms) {
    ref <- sprintf("x[[%s]]", encodeString(name, quote = "\""))
    tb <- x[[name]]
    if (!is.data.frame(tb)) {
      return(paste0(sprintf("`%s` is %s, not a parameter table (a data frame).",
        ref, describe(tb)),
        fit_hint(tb, "quillotFormat(lapply(fits, quillotTable))")))
    }
    problem <- format_table_problem(tb, ref)
    if (!is.null(problem)) return(problem)
  }
  NULL
}

# A model fit (a classed list or an S4 object other than a data frame) is
# most likely what was meant to be a table: say how to make one.
fit_hint <- function(x, how) {
  if (!is.object(x) || is.atomic(x) || is.data.frame(x)) return("")
  paste0(" A model fit's table is built with quillotTable(): ", how, ".")
}

# `ref` is how the user reaches the table: x, or x[["m1"]] in a list.
format_table_problem <- function(tb, ref) {
  absent <- setdiff(format_needed, names(tb))
  if (length(absent)) {
    message <- sprintf("`%s` lacks the %s %s; quillotFormat() needs %s.", ref,
      if (length(absent) == 1L) "column" else "columns", name_list(absent),
      name_list(format_needed))
    mangled <- intersect(make.names(absent), names(tb))
    if (length(mangled)) {
      return(sprintf(
        "%s It has %s: read it back with check.names = FALSE, which keeps the names as written.",
        message, name_list(mangled)))
    }
    if ("CI Level" %in% absent) message <- paste(message, level_hint(ref))
    return(message)
  }
  p <- tb[["Parameter"]]
  if (!text_like(p)) {
    return(sprintf(
      "Column \"Parameter\" of `%s` is %s; it must hold the parameters' names, as text.",
      ref, describe(p)))
  }
  if ("CI Method" %in% names(tb) && !text_like(tb[["CI Method"]])) {
    return(sprintf(
      "Column \"CI Method\" of `%s` is %s; it must name the kind of each row's bounds, as text.",
      ref, describe(tb[["CI Method"]])))
  }
  for (name in intersect(c(format_needed[-1L], format_optional), names(tb))) {
    column <- tb[[name]]
    if (!(is.numeric(column) || is.logical(column)) || is.object(column)) {
      return(sprintf("Column \"%s\" of `%s` is %s; it must hold numbers.",
        name, ref, describe(column)))
    }
  }
  level_problem_of(tb, ref)
}

# Text, or what reads as text: a factor, or a column of NA read back from a
# file as logical.
text_like <- function(x) is.atomic(x) && (!is.object(x) || is.factor(x))

# The level heads the column: one level, known on every row, or none shown.
level_problem_of <- function(tb, ref) {
  level <- as.double(tb[["CI Level"]])
  if (!length(level)) {
    return(sprintf("`%s` has no rows, so no \"CI Level\" to show in the header.",
      ref))
  }
  missing <- which(is.na(level))
  if (length(missing) == length(level)) {
    return(paste(sprintf(
      "\"CI Level\" of `%s` is NA on every row; the header needs the confidence level of the bounds.",
      ref), level_hint(ref)))
  }
  if (length(missing)) {
    return(sprintf(
      "\"CI Level\" of `%s` is NA in %s; every row needs the confidence level of its bounds, which the header shows.",
      ref, row_list(missing, tb[["Parameter"]])))
  }
  # Levels equal as all.equal() compares them (0.9 + 0.05 and 0.95, stored
  # and read back) are one level; each that truly differs is shown once.
  levels <- level[1L]
  for (x in level[-1L]) {
    if (!any(abs(x - levels) <= 1.5e-8 * abs(levels))) levels <- c(levels, x)
  }
  if (length(levels) > 1L) {
    return(sprintf(
      "\"CI Level\" of `%s` differs between rows (%s); the header shows one level, so every row's bounds must be of that level.",
      ref, paste(vapply(levels, format, "", digits = 15L), collapse = ", ")))
  }
  if (!(levels > 0 && levels < 1)) {
    return(sprintf(
      "\"CI Level\" of `%s` must be strictly between 0 and 1, such as 0.95; it is %s.",
      ref, format(levels, digits = 15L)))
  }
  NULL
}

level_hint <- function(ref) {
  sprintf("If its bounds are 95%% bounds, %s[[\"CI Level\"]] <- 0.95 says so.",
    ref)
}

# Rows by number and parameter, the first five of them.
row_list <- function(rows, parameters) {
  shown <- utils::head(rows, 5L)
  text <- sprintf("%s %s (%s)", if (length(rows) == 1L) "row" else "rows",
    paste(shown, collapse = ", "),
    name_list(parameter_text(parameters)[shown]))
  if (length(rows) > 5L) {
    text <- sprintf("%s and %d more", text, length(rows) - 5L)
  }
  text
}

digits_problem <- function(digits) {
  if (is.numeric(digits) && !is.object(digits) && length(digits) == 1L &&
      !is.na(digits) && digits >= 1 && digits <= 22 &&
      digits == round(digits)) {
    return(NULL)
  }
  paste0("`digits` must be a single whole number from 1 to 22, such as 3; it is ",
    show_value(digits), ".")
}
