# The presentation step on top of the record: a parameter table, or the
# tables of several fits, as text columns for a report. Rounding and pasting
# happen here and only here, so that the tables themselves stay numbers.

#' Format parameter tables for a report
#'
#' `quillotFormat()` turns a parameter table, as [quillotTable()] builds it,
#' into text ready for a report: estimates with their confidence bounds in
#' one cell, percentages with one decimal, empty cells where a figure is
#' `NA`. With the table of the fit's random effects, as [quillotRandom()]
#' builds it, the report has the layout of a PK report: the fixed effects,
#' a row for each random effect, the residual error. Given the tables of
#' several fits, it puts them side by side, with the run's figures (OFV,
#' AIC, ...) below. The result is a new plain data frame (class exactly
#' `"data.frame"`, automatic row names) of character columns, which goes as
#' it is to `knitr::kable()`, `flextable::flextable()` or [write.csv()]. The
#' tables given are not changed.
#'
#' Only records are formatted, never fits: the tables' columns are read by
#' their exact names, and neither their class nor their row names are
#' needed, so a table read back from a CSV file or a database formats as the
#' table that was stored. The article
#' `vignette("model-development", package = "quillot")` goes through a
#' model-development run.
#'
#' @section The columns:
#' The table needs the columns `"Parameter"`, `"Back-transformed"`,
#' `"CI Lower"`, `"CI Upper"` and `"CI Level"`. The columns `"%RSE"`,
#' `"BSV(CV%)"`, `"BSV(SD)"` and `"Shrink(SD)%"` are read where the table has
#' them; where it lacks one, its cells are empty. `"Estimate"`, `"Name"` and
#' `"Model"` are read to tell the rows apart (below). Other columns are not
#' read (`"SE"` among them, nor `"BSV(CV% or SD)"`, which does not say which
#' rows hold a CV and which an SD). For one table without `random`, one row
#' of the result for each row of the table, in its order:
#' * `"Parameter"`: the table's `"Parameter"`, as text (`""` where `NA`).
#' * `"Estimate (95% CI)"`: the back-transformed estimate and its bounds,
#'   `"1.59 (1.08, 2.35)"`; the estimate alone where both bounds are `NA`,
#'   `"0.700"`; a bound that is `NA` while the other is not leaves its place
#'   empty, `"1.59 (1.08, )"`; `""` where all three are `NA`. The level in
#'   the header is the table's `"CI Level"` as a percentage without trailing
#'   zeros: `0.9` gives `"Estimate (90% CI)"`, `0.975`
#'   `"Estimate (97.5% CI)"`. `"CI Level"` must be the same number, strictly
#'   between 0 and 1, on every row (see Errors). Where the table has a
#'   `"CI Method"` column, as [quillotTable()]'s tables do, the kinds of
#'   bounds it names follow the level, in the order of the rows:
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
#' `columns` chooses among `"Estimate"`, `"%RSE"`, `"BSV"` and `"Shrinkage"`,
#' in the order given; `"Parameter"` always comes first.
#'
#' @section The random effects:
#' `random` is the table of the fit's random effects, as [quillotRandom()]
#' builds it (the columns `"Group"`, `"Term"`, `"Estimate"`, `"CI Lower"`,
#' `"CI Upper"` and `"CI Level"`; `"%RSE"` and `"CI Method"` where it has
#' them), built at the level of the parameter table. With it, the rows of
#' the parameter table are told apart by what they have:
#' * a residual-error row is one that `random` lists with `"Group"`
#'   `"Residual"` (its `"Term"` is the row's name), or one whose
#'   `"CI Method"` is `"chi-square"` or `"fixed"`, which only the residual
#'   error has (the residual SD of an `lm`, say), with or without `random`. The name of a row is its
#'   `"Name"` column where the table has one (as stacked tables do), else its
#'   row name where the row names are text (as in [quillotTable()]'s
#'   tables), else its `"Parameter"`. A table read back from a database
#'   without its row names, and labelled with `labels`, keeps its names only
#'   in a `"Name"` column: store `row.names = TRUE`, or the names in a column.
#' * a random effect without a fixed effect (quillotTable()'s row
#'   `"<term> | <group>"`) has a `"BSV(SD)"` and no `"Estimate"`,
#'   `"Back-transformed"` or bounds;
#' * every other row is a fixed effect.
#'
#' The report then has the fixed effects, in the table's order; a row for
#' each SD and each correlation of `random` but the residual ones, in its
#' order; the residual-error rows, in the table's order. A residual-error
#' row without bounds in the table (lme4's `"sigma"`, whose profile bounds
#' only [quillotRandom()] gives) shows the bounds of its row of `random`,
#' and its `"%RSE"` where the table has none, where that row has the same
#' estimate (to a relative \eqn{1.5 \cdot 10^{-8}}{1.5e-8}); their
#' `"CI Method"` follows in the header. The variability
#' has rows of its own, so the `"BSV"` column is left out, unless `columns`
#' names it, and the shrinkage moves to the random effects' rows. A random
#' effect's row:
#' * is that of a parameter row: the row of its name (its own
#'   `"<term> | <group>"` row, else the fixed effect named as its
#'   `"Term"`), where that row's `"BSV(SD)"` is its SD (to a relative
#'   \eqn{1.5 \cdot 10^{-8}}{1.5e-8}; the first such random effect where
#'   several are); a row of its own may also be named `"<term>"`. Names alone do not say so: with nested groups, each names
#'   its random effect on the intercept `"(Intercept)"`, and the parameter
#'   table gives one group's SD. The groups of such random effects are the
#'   table's own.
#' * shows its CV, with one decimal, where it is on a log-normal parameter,
#'   one whose row of its name has a `"BSV(CV%)"`: the estimate and both
#'   bounds \eqn{\omega}{omega} of `random` each put through
#'   \eqn{100 \sqrt{\exp(\omega^2) - 1}}{100 * sqrt(exp(omega^2) - 1)}, which
#'   grows with \eqn{\omega}{omega}, so the bounds stay bounds; its label is
#'   `"BSV(CV%) <Parameter>"`. Otherwise its SD with its bounds, with
#'   `digits`, labelled `"BSV(SD) <Parameter>"`; the `"Term"` stands for the
#'   `"Parameter"` where no row has its name. A correlation shows its
#'   estimate and bounds, labelled by its `"Term"`, `"Cor(lKa,lCl)"`.
#' * is labelled with its group, `"BSV(CV%) CL | Occasion"`, where it is
#'   not its parameter row's random effect: the inner levels of nested
#'   factors (variability between occasions), a group whose SDs the table
#'   does not give; a correlation where its group is none of the table's
#'   own.
#' * has the `"%RSE"` of `random` (that of the SD, or of the correlation) and
#'   the shrinkage of its parameter row; `""` where it has no parameter row.
#'
#' A parameter row with a `"BSV(SD)"` that no random effect of `random` is
#' gets a row of the same kind after them, with its own figures and no
#' bounds. The
#' bounds of `random` appear in the column of the estimates, so its
#' `"CI Level"` must be that of the table, and its `"CI Method"` follows in
#' the header.
#'
#' @section Several fits:
#' Given a named list of tables, one for each fit, or one stacked table with
#' a `"Model"` column (split by model, in order of first appearance, as a
#' database holds the tables of many fits), the result has the column
#' `"Parameter"` and then, for each fit, its chosen columns, headed by the
#' fit's name: `"m1: Estimate (95% CI, Wald)"` (so the fits may differ in
#' level), `"m1: %RSE"`, `"m1: BSV"`, `"m1: Shrinkage"`. `random` is then a
#' named list of random effects' tables, named by fit, or one stacked table
#' with a `"Model"` column; it may leave fits out, which are shown with
#' their `"BSV"` column as without `random`. The rows come in this order:
#' 1. the fixed effects, in order of first appearance, going through the
#'    tables in order;
#' 2. the random effects: without `random`, the rows of random effects
#'    without a fixed effect; with it, the random effects' rows above;
#' 3. the residual-error parameters (without `random`, only those with
#'    chi-square or fixed bounds are known as such; the others have an
#'    `"Estimate"`, as fixed effects do, and are among them);
#' 4. where `models` is given, the run: `"OFV"`, `"ΔOFV"` (each fit's OFV
#'    less the first's), `"Parameters"`, `"AIC"`, `"BIC"`, `"Observations"`,
#'    `"Subjects"`. Their figures go in the first chosen column of each fit;
#'    the OFV, \eqn{\Delta}{Delta}OFV, AIC and BIC with two decimals, as
#'    their differences are read, the counts as whole numbers.
#'
#' Within a block, rows line up by `"Parameter"`: by the label where
#' [quillotTable()]'s `labels` gave one, by the name otherwise; a random
#' effect's row by its label above and its group. So the outermost group of
#' one fit (Sex, where `random = ~ 1 | Sex/Subject`) does not line up with
#' that of another (Subject), but with its Sex; the subjects of the first
#' (`"BSV(SD) (Intercept) | Subject"`) line up with the second's. Where
#' random effects of different groups would show the same label, each
#' says its group: `"BSV(SD) (Intercept) | Subject"`, `"BSV(SD) (Intercept)
#' | Sex"`. nlme names the intercept of a parameter
#' with covariates `"p.(Intercept)"` (`"lCl.(Intercept)"` with
#' `fixed = list(lCl ~ Wt, ...)`): it lines up with `"p"` of a fit without
#' them (`"lCl"`), and shows the first fit's label. A label that a table
#' gives to more than one row is matched by its occurrence: its first row
#' with the first row of that label in the other tables, the second with the
#' second. A fit without a row has `""` on it.
#'
#' `models` is the table of the fits, as `quillotModel()` builds it: the
#' columns `"Model"`, `"OFV"`, `"Parameters"`, `"AIC"`, `"BIC"`,
#' `"Observations"` and `"Subjects"`, and `"Estimation"` where it has it; one
#' row for each fit of `x`, found by `"Model"` (other rows are not read).
#' A REML likelihood depends on the design of the fixed effects, so where
#' \eqn{\Delta}{Delta}OFV compares a REML fit (`"Estimation"` `"REML"`) with
#' one of other fixed effects (their fixed-effect rows' names differ) or of
#' another method, a warning says so. Without `random`, the residual
#' error's rows of nlme's variance functions and correlation structures
#' (`"Female"` of `varIdent(form = ~ 1 | Sex)`, `"Phi"`) count among the
#' fixed effects, so two fits that differ only in them are warned about
#' too, and the warning names the rows that differ: give `random` to tell
#' them apart. Where a fit has another number of `"Observations"` than the
#' first (a subset of the data, or other rows dropped for `NA`), its
#' \eqn{\Delta}{Delta}OFV compares likelihoods of different data, and a
#' warning says so too.
#'
#' @section Numbers:
#' `digits` applies to the figures on the parameters' own scales: the
#' estimates, the bounds, the SDs and correlations. Each is rounded with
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
#' @section Errors:
#' Errors carry the call and name the table (`x`, `x[["m1"]]` in a list,
#' `x[x$Model == "m1", ]` in a stacked table, and so for `random`) and the
#' column at fault. `x` must be a data frame, or a non-empty list of data
#' frames with distinct, non-empty names; a model fit given in place of a
#' table is refused with the pointer to [quillotTable()] (to
#' [quillotRandom()] for `random`). A table that lacks a needed column is
#' refused with the columns it lacks; where it has them under the names that
#' [read.csv()] or `DBI::dbReadTable()` make without `check.names = FALSE`
#' (`"CI.Lower"`), the error says so. A figure column must be numeric (or
#' logical, as a column of `NA` read back from a file is); `"Parameter"`,
#' `"Name"`, `"Model"`, `"CI Method"`, `"Group"`, `"Term"` and
#' `"Estimation"` text, a factor or another atomic vector. A stacked
#' table's `"Model"` must be given on every row.
#'
#' The level heads the column, so a table whose `"CI Level"` is absent, `NA`
#' on a row, not strictly between 0 and 1, or not the same on every row is
#' refused, rather than shown under a level its bounds may not have. To a
#' table made without that column, whoever knows the level of its bounds
#' adds it: `x[["CI Level"]] <- 0.95`. A table without rows has no level,
#' and is refused too; so is a `random` whose level is not the table's.
#'
#' `random` is refused where it names a fit that `x` does not have;
#' `models` where `x` is one table (give `list(final = x)`) or where it has
#' no row, or more than one, for a fit of `x`; `columns` where it names
#' other columns than the four, or one twice.
#'
#' @param x A parameter table: a data frame with the columns listed below,
#'   as [quillotTable()] returns, or one read back from a file or a
#'   database; a named list of such tables, one for each fit; or one
#'   stacked table of several fits, with a `"Model"` column.
#' @param random `NULL`, or the table of the random effects and residual
#'   error of the fit, as [quillotRandom()] returns; for several fits, a
#'   named list of them or one stacked table with a `"Model"` column.
#' @param models `NULL`, or the table of the fits (a row per fit, with
#'   `"Model"`, `"OFV"`, `"Parameters"`, `"AIC"`, `"BIC"`, `"Observations"`,
#'   `"Subjects"` and `"Estimation"`), as `quillotModel()` returns, for the
#'   run rows of several fits.
#' @param columns `NULL` for the default, or the columns to show for each
#'   fit, some of `"Estimate"`, `"%RSE"`, `"BSV"` and `"Shrinkage"`. By
#'   default, all four; with `random`, all but `"BSV"`.
#' @param digits The number of significant digits of the estimates, the
#'   bounds, the SDs and the correlations: a single whole number from 1 to
#'   22 (the range that [signif()] takes). Give it by name.
#' @return A new data frame of character columns with automatic row names.
#'   For one table, the columns `"Parameter"` and those of `columns`:
#'   `"Estimate (95% CI)"` (with the table's level and methods), `"%RSE"`,
#'   `"BSV"` and `"Shrinkage"` by default; for several fits, `"Parameter"`
#'   and the chosen columns of each fit, `"<name>: Estimate (95% CI)"`, ....
#' @seealso [quillotTable()] and [quillotRandom()], which build the tables;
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
#'   row.names = c("lKa", "E0", "lKe", "sigma"),
#'   check.names = FALSE
#' )
#' quillotFormat(tb)
#' quillotFormat(tb, digits = 2)
#'
#' # With the random effects' table: a row for each random effect, with its
#' # bounds, and the residual error last.
#' random <- data.frame(Group = c("Subject", "Subject", "Residual"),
#'   Term = c("lKa", "E0", "sigma"), Estimate = c(0.6436, 1.67, 0.7),
#'   "%RSE" = c(23.6, 20.1, 6.9), "CI Lower" = c(0.406, 1.1, 0.62),
#'   "CI Upper" = c(1.02, 2.5, 0.81), "CI Level" = 0.95, check.names = FALSE)
#' quillotFormat(tb, random = random)
#' if (requireNamespace("knitr", quietly = TRUE)) {
#'   knitr::kable(quillotFormat(tb, random = random))
#' }
#'
#' # Two fits side by side, matched by parameter, with their runs' figures.
#' fits <- list(linear = lm(dist ~ speed, cars),
#'   quadratic = lm(dist ~ speed + I(speed^2), cars))
#' models <- data.frame(Model = names(fits),
#'   OFV = -2 * sapply(fits, logLik), Parameters = c(3, 4),
#'   AIC = sapply(fits, AIC), BIC = sapply(fits, BIC),
#'   Observations = sapply(fits, nobs), Subjects = NA)
#' quillotFormat(lapply(fits, quillotTable), models = models,
#'   columns = c("Estimate", "%RSE"))
#'
#' # What cannot be shown is refused.
#' old <- tb[names(tb) != "CI Level"]
#' try(quillotFormat(old))
quillotFormat <- function(x, random = NULL, models = NULL, columns = NULL,
                          digits = 3) {
  x <- boot_format_input(x)
  problem <- format_input_problem(x)
  single <- is.data.frame(x) && !"Model" %in% names(x)
  tables <- if (is.null(problem)) report_tables(x, single)
  if (is.null(problem)) {
    problem <- random_input_problem(random, tables, single,
      is.data.frame(x))
  }
  if (is.null(problem)) problem <- models_problem(models, tables, single)
  if (is.null(problem)) problem <- columns_problem(columns)
  if (is.null(problem)) problem <- digits_problem(digits)
  if (!is.null(problem)) stop(problem)
  randoms <- report_randoms(random, tables, single)
  if (single) return(format_table(x, randoms[[1L]], columns, digits))
  format_fits(tables, randoms, models, columns, digits, sys.call())
}

# ---- the formatted tables ----------------------------------------------------

report_columns <- c("Estimate", "%RSE", "BSV", "Shrinkage")

# With the random effects' table, each random effect has a row of its own,
# so a BSV column would only repeat it.
default_columns <- function(columns, rt) {
  if (!is.null(columns)) return(columns)
  if (is.null(rt)) report_columns else report_columns[-3L]
}

format_table <- function(tb, rt, columns, digits) {
  rows <- table_rows(tb, rt, digits)
  columns <- default_columns(columns, rt)
  # Without the random effects' table, the rows keep the table's order.
  at <- if (is.null(rt)) seq_along(rows$label) else order(rows$block)
  out <- c(list(Parameter = rows$label[at]),
    lapply(rows[columns], function(cells) cells[at]))
  names(out)[-1L][columns == "Estimate"] <- rows$header
  text_frame(out, length(at))
}

format_fits <- function(tables, randoms, models, columns, digits, call) {
  rows <- Map(table_rows, tables, randoms, MoreArgs = list(digits = digits))
  chosen <- lapply(randoms, function(rt) default_columns(columns, rt))
  if (!is.null(models)) {
    runs <- run_cells(models, names(tables))
    for (i in seq_along(rows)) {
      rows[[i]] <- add_run_rows(rows[[i]], runs[[i]], chosen[[i]][1L])
    }
    warning_text <- reml_problem(models, names(tables),
      lapply(rows, `[[`, "fixed"), !vapply(randoms, is.null, NA))
    if (!is.null(warning_text)) warning(simpleWarning(warning_text, call))
    warning_text <- observations_problem(models, names(tables))
    if (!is.null(warning_text)) warning(simpleWarning(warning_text, call))
  }
  keys <- lapply(rows, function(r) line_keys(r$block, r$label, r$group))
  all_keys <- unlist(keys, use.names = FALSE)
  first <- !duplicated(all_keys)
  pick <- function(part) {
    unlist(lapply(rows, `[[`, part), use.names = FALSE)[first][at]
  }
  at <- order(unlist(lapply(rows, `[[`, "block"), use.names = FALSE)[first])
  all_keys <- all_keys[first][at]
  labels <- pick("label")
  # A label that random effects of different groups share says its group.
  group <- pick("group")
  shared <- !is.na(group) & labels %in% labels[duplicated(labels)]
  labels[shared] <- paste(labels[shared], "|", group[shared])
  out <- list(Parameter = labels)
  for (i in seq_along(rows)) {
    where <- match(keys[[i]], all_keys)
    for (column in chosen[[i]]) {
      cells <- rep("", length(all_keys))
      cells[where] <- rows[[i]][[column]]
      header <- if (column == "Estimate") rows[[i]]$header else column
      out[[paste0(names(tables)[i], ": ", header)]] <- cells
    }
  }
  text_frame(out, length(all_keys))
}

# The rows of one table in the report, each with its block (1 the fixed
# effects, 2 the random effects, 3 the residual error, 4 the run), its
# label and its cells; the table's header of estimates and the names of
# its fixed effects come along.
table_rows <- function(tb, rt, digits) {
  label <- parameter_text(tb[["Parameter"]])
  name <- row_keys(tb)
  cv <- figure_column(tb, "BSV(CV%)")
  omega <- figure_column(tb, "BSV(SD)")
  shrink <- figure_column(tb, "Shrink(SD)%")
  # quillotTable() gives a random effect that describes no fixed effect a
  # row of its own, where only its SD and shrinkage are filled.
  only_bsv <- !is.na(omega) &
    (if ("Estimate" %in% names(tb)) is.na(tb[["Estimate"]]) else TRUE) &
    is.na(figure_column(tb, "Back-transformed")) &
    is.na(figure_column(tb, "CI Lower")) & is.na(figure_column(tb, "CI Upper"))
  # Only the residual error has exact chi-square bounds or a fixed value.
  residual <- !only_bsv &
    as.character(tb[["CI Method"]] %||% rep(NA, length(label))) %in%
      c("chi-square", "fixed")
  rows <- list(block = ifelse(only_bsv, 2L, ifelse(residual, 3L, 1L)),
    label = label, group = rep(NA_character_, length(label)),
    Estimate = estimate_cells(tb, digits),
    "%RSE" = one_decimal(figure_column(tb, "%RSE")),
    BSV = bsv_cells(cv, omega, digits), Shrinkage = percent_cells(shrink))
  if (is.null(rt)) {
    rows$header <- estimate_header(tb)
    rows$fixed <- name[!only_bsv & !residual]
    return(rows)
  }
  group <- parameter_text(rt[["Group"]])
  residual <- residual | !only_bsv &
    name %in% parameter_text(rt[["Term"]])[group == "Residual"]
  rows$block[residual] <- 3L
  borrowed <- residual_bounds(tb, rt, name, residual, group, digits)
  rows$Estimate[borrowed$at] <- borrowed$cells
  rows[["%RSE"]][borrowed$at] <- ifelse(nzchar(rows[["%RSE"]][borrowed$at]),
    rows[["%RSE"]][borrowed$at], borrowed$rse)
  # The shrinkage goes on its random effect's row.
  rows$Shrinkage[] <- ""
  fixed <- name[!only_bsv & !residual]
  kept <- which(!only_bsv)
  rows[report_row_parts] <- lapply(rows[report_row_parts], `[`, kept)
  random <- random_rows(rt, group != "Residual", name, label, cv, omega,
    shrink, only_bsv, residual, digits)
  rows[report_row_parts] <- Map(c, rows[report_row_parts],
    random[report_row_parts])
  rows$header <- estimate_header(tb, c(random$method, borrowed$method))
  rows$fixed <- fixed
  rows
}

# A residual-error row without bounds in the parameter table takes those of
# its row of `random` (and its %RSE where the table has none), where that
# row is the same estimate: lme4's sigma, whose profile bounds only
# quillotRandom() gives.
residual_bounds <- function(tb, rt, name, residual, group, digits) {
  term <- parameter_text(rt[["Term"]])
  term[group != "Residual"] <- NA
  r <- match(name, term)
  value <- figure_column(tb, "Back-transformed")
  estimate <- figure_column(rt, "Estimate", "Term")[r]
  lower <- figure_column(rt, "CI Lower", "Term")[r]
  upper <- figure_column(rt, "CI Upper", "Term")[r]
  at <- which(residual & !is.na(r) & is.na(figure_column(tb, "CI Lower")) &
    is.na(figure_column(tb, "CI Upper")) & !(is.na(lower) & is.na(upper)) &
    abs(value - estimate) <= sqrt(.Machine$double.eps) * abs(estimate))
  list(at = at,
    cells = interval_cells(significant(value[at], digits),
      significant(lower[at], digits), significant(upper[at], digits)),
    rse = one_decimal(figure_column(rt, "%RSE", "Term")[r[at]]),
    method = as.character(rt[["CI Method"]])[r[at]])
}

report_row_parts <- c("block", "label", "group", report_columns)

# The random effects' rows: each SD and correlation of the random effects'
# table, then any SD of the parameter table that none of them is.
random_rows <- function(rt, at, name, label, cv, omega, shrink, only_bsv,
                        residual, digits) {
  group <- parameter_text(rt[["Group"]])[at]
  term <- parameter_text(rt[["Term"]])[at]
  estimate <- figure_column(rt, "Estimate", "Term")[at]
  lower <- figure_column(rt, "CI Lower", "Term")[at]
  upper <- figure_column(rt, "CI Upper", "Term")[at]
  correlation <- grepl("^Cor\\(.*\\)$", term)
  # The parameter row of a random effect: its own row ("<term> | <group>"
  # as quillotTable() names it, or "<term>"), else the fixed effect of its
  # name.
  only_names <- ifelse(only_bsv, name, NA)
  # sprintf(), unlike paste(), gives no name where the table has no random
  # effects (a gls fit's, only the residual error).
  own <- match(sprintf("%s | %s", term, group), only_names)
  own[is.na(own)] <- match(term[is.na(own)], only_names)
  p <- own
  p[is.na(own)] <- match(term[is.na(own)],
    ifelse(only_bsv | residual, NA, name))
  p[correlation] <- NA
  # It is that row's random effect where the row's SD is its SD: a name
  # alone does not say so (nested groups name their random effects alike).
  same <- !is.na(p) & !is.na(omega[p]) &
    abs(estimate - omega[p]) <= sqrt(.Machine$double.eps) * abs(estimate)
  same[which(same)[duplicated(p[same])]] <- FALSE
  owned <- unique(group[same])
  log_normal <- !is.na(p) & !is.na(cv[p])
  show <- function(sd) {
    ifelse(log_normal, one_decimal(100 * sqrt(exp(sd^2) - 1)),
      significant(sd, digits))
  }
  suffix <- ifelse(!is.na(own) | same | (correlation & group %in% owned), "",
    paste(" |", group))
  kind <- ifelse(correlation, "",
    ifelse(log_normal, "BSV(CV%) ", "BSV(SD) "))
  left <- setdiff(which(!is.na(omega)), p[same])
  n <- length(term)
  list(
    block = rep(2L, n + length(left)),
    label = c(paste0(kind, ifelse(is.na(p), term, label[p]), suffix),
      paste0(ifelse(is.na(cv[left]), "BSV(SD) ", "BSV(CV%) "), label[left])),
    # The group that a label leaves out: the table's own.
    group = c(ifelse(nzchar(suffix), NA_character_, group),
      rep(NA_character_, length(left))),
    Estimate = c(interval_cells(show(estimate), show(lower), show(upper)),
      bsv_values(cv[left], omega[left], digits)),
    "%RSE" = c(one_decimal(figure_column(rt, "%RSE", "Term")[at]),
      rep("", length(left))),
    BSV = rep("", n + length(left)),
    Shrinkage = c(percent_cells(ifelse(same, shrink[p], NA)),
      percent_cells(shrink[left])),
    method = as.character(rt[["CI Method"]])[at]
  )
}

# The rows' names, to find them in the random effects' table: the "Name"
# column of a stacked table, else the row names where they are text (a
# table read back from a database has lost them), else "Parameter".
row_keys <- function(tb) {
  if ("Name" %in% names(tb)) return(parameter_text(tb[["Name"]]))
  row_names <- .row_names_info(tb, type = 0L)
  if (is.character(row_names)) return(row_names)
  parameter_text(tb[["Parameter"]])
}

# The key on which rows of several tables meet: the block and the label,
# where nlme's "p.(Intercept)" of a parameter with covariates is "p", with
# the group of a random effect whose label leaves it out (so that the
# outermost group of one fit, Sex, meets only Sex of another, and the
# subjects of one fit meet its neighbour's "| Subject"), and the occurrence
# of a label that a table gives to several rows.
line_keys <- function(block, label, group) {
  label <- gsub("([^(,])\\.\\(Intercept\\)", "\\1", label)
  label[!is.na(group)] <- paste(label[!is.na(group)], "|",
    group[!is.na(group)])
  occurrence_keys(paste0(block, ":", label))
}

# A name that a table gives to several rows is told apart by its occurrence,
# so that the k-th "Ka" of one fit meets the k-th "Ka" of another. The count
# comes first and holds no ":", so two different pairs never give one key.
occurrence_keys <- function(parameters) {
  occurrence <- stats::ave(seq_along(parameters), parameters, FUN = seq_along)
  paste0(occurrence, ":", parameters)
}

# ---- the run rows ------------------------------------------------------------

run_labels <- c("OFV", "\u0394OFV", "Parameters", "AIC", "BIC",
  "Observations", "Subjects")

# The run's figures of each model, in the order of `fits`.
run_cells <- function(models, fits) {
  at <- match(fits, as.character(models[["Model"]]))
  column <- function(name) as.double(models[[name]])[at]
  ofv <- column("OFV")
  figures <- cbind(two_decimals(ofv), two_decimals(ofv - ofv[1L]),
    whole(column("Parameters")), two_decimals(column("AIC")),
    two_decimals(column("BIC")), whole(column("Observations")),
    whole(column("Subjects")))
  lapply(seq_along(fits), function(i) figures[i, ])
}

add_run_rows <- function(rows, cells, column) {
  n <- length(run_labels)
  rows$block <- c(rows$block, rep(4L, n))
  rows$label <- c(rows$label, run_labels)
  rows$group <- c(rows$group, rep(NA_character_, n))
  for (name in report_columns) {
    rows[[name]] <- c(rows[[name]],
      if (name == column) unname(cells) else rep("", n))
  }
  rows
}

# A REML likelihood depends on the fixed effects' design, so two REML fits
# compare only where their fixed effects are the same, and a REML fit
# never with one by another method. Without the random effects' table of
# both fits (`known`), the residual error's rows of nlme's variance functions
# and correlation structures are among the fixed effects, so the warning
# names the rows that differ.
reml_problem <- function(models, fits, fixed, known) {
  if (!"Estimation" %in% names(models)) return(NULL)
  estimation <- as.character(models[["Estimation"]])[match(fits,
    as.character(models[["Model"]]))]
  reml <- estimation %in% "REML"
  apart <- vapply(seq_along(fits), function(i) {
    (reml[i] || reml[1L]) && (!identical(estimation[i], estimation[1L]) ||
      !setequal(fixed[[i]], fixed[[1L]]))
  }, NA)
  if (!any(apart)) return(NULL)
  text <- sprintf(paste("\u0394OFV of %s against \"%s\" compares REML fits",
    "with different fixed effects (or a REML fit with one of another",
    "method), whose likelihoods are not comparable; fit them by maximum",
    "likelihood (method = \"ML\") to compare them."),
    name_list(fits[apart]), fits[1L])
  unsure <- which(apart & !(known & known[1L]))
  differ <- unique(unlist(lapply(unsure, function(i) {
    c(setdiff(fixed[[i]], fixed[[1L]]), setdiff(fixed[[1L]], fixed[[i]]))
  })))
  if (!length(differ)) return(text)
  paste(text, sprintf(paste("Without `random`, the rows that tell them apart",
    "(%s) may be the residual error's, of a variance function or",
    "correlation structure, which count as fixed effects: give `random`, as",
    "quillotRandom() builds it, to tell them apart."), name_list(differ)))
}

# Likelihoods of different data do not compare: ΔOFV of a fit to more or
# fewer observations than the first (a subset, rows dropped for NA) is no
# change of the model.
observations_problem <- function(models, fits) {
  n <- as.double(models[["Observations"]])[match(fits,
    as.character(models[["Model"]]))]
  apart <- !is.na(n) & !is.na(n[1L]) & n != n[1L]
  if (!any(apart)) return(NULL)
  sprintf(paste("\u0394OFV of %s against \"%s\" compares fits of different",
    "numbers of observations (%s against %s), whose likelihoods are not",
    "comparable."), name_list(fits[apart]), fits[1L],
    paste(unique(format(n[apart], scientific = FALSE, trim = TRUE)),
      collapse = ", "), format(n[1L], scientific = FALSE, trim = TRUE))
}

# ---- cells -------------------------------------------------------------------

text_frame <- function(columns, n) {
  structure(columns, row.names = c(NA_integer_, -n), class = "data.frame")
}

parameter_text <- function(p) {
  p <- as.character(p)
  p[is.na(p)] <- ""
  p
}

# A column the table may lack reads as NA, so that its cells are empty.
figure_column <- function(tb, name, rows = "Parameter") {
  if (name %in% names(tb)) {
    as.double(tb[[name]])
  } else {
    rep(NA_real_, length(tb[[rows]]))
  }
}

estimate_cells <- function(tb, digits) {
  interval_cells(significant(figure_column(tb, "Back-transformed"), digits),
    significant(figure_column(tb, "CI Lower"), digits),
    significant(figure_column(tb, "CI Upper"), digits))
}

# A value and its bounds, as text: "1.59 (1.08, 2.35)", the value alone
# without bounds, the bounds alone without a value.
interval_cells <- function(value, lower, upper) {
  bounds <- nzchar(lower) | nzchar(upper)
  interval <- paste0("(", lower, ", ", upper, ")")
  cells <- value
  cells[bounds] <- ifelse(nzchar(value[bounds]),
    paste(value[bounds], interval[bounds]), interval[bounds])
  cells
}

# A CV, where there is one, says more to a reader than the SD on the
# estimation scale that it comes from.
bsv_cells <- function(cv, omega, digits) {
  bsv <- rep("", length(cv))
  bsv[!is.na(omega)] <- paste(significant(omega[!is.na(omega)], digits), "(SD)")
  bsv[!is.na(cv)] <- paste(one_decimal(cv[!is.na(cv)]), "%")
  bsv
}

# The same figures on a random effect's own row, whose label says which.
bsv_values <- function(cv, omega, digits) {
  ifelse(is.na(cv), significant(omega, digits), one_decimal(cv))
}

percent_cells <- function(x) {
  cells <- rep("", length(x))
  cells[!is.na(x)] <- paste(one_decimal(x[!is.na(x)]), "%")
  cells
}

# The table's checks have made sure of one level, strictly between 0 and 1.
# Ten significant digits write 100 * 0.95 (95.00000000000001) as "95". The
# kinds of bounds that the table's "CI Method" gives follow, in the order
# of the rows: "Wald", or "Wald/chi-square" for an lm's table, whose
# residual SD has exact bounds; then those of the random effects' rows.
estimate_header <- function(tb, more = NULL) {
  level <- as.double(tb[["CI Level"]][1L])
  methods <- unique(stats::na.omit(c(as.character(tb[["CI Method"]]),
    as.character(more))))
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

# The likelihood's figures: two decimals, as their differences are read.
two_decimals <- function(x) {
  out <- sprintf("%.2f", x)
  out[out == "-0.00"] <- "0.00"
  out[is.na(x)] <- ""
  out
}

whole <- function(x) {
  out <- sprintf("%.0f", x)
  out[is.na(x)] <- ""
  out
}

# ---- argument checks ---------------------------------------------------------
# Each returns the message for what is wrong, or NULL, so that quillotFormat()
# raises the error itself and R shows the call users made.

format_needed <- c("Parameter", "Back-transformed", "CI Lower", "CI Upper",
  "CI Level")
format_optional <- c("%RSE", "BSV(CV%)", "BSV(SD)", "Shrink(SD)%")
random_needed <- c("Group", "Term", "Estimate", "CI Lower", "CI Upper",
  "CI Level")
models_needed <- c("Model", "OFV", "Parameters", "AIC", "BIC",
  "Observations", "Subjects")

format_input_problem <- function(x) {
  if (is.data.frame(x)) {
    if ("Model" %in% names(x)) return(stacked_problem(x))
    return(format_table_problem(x, "x"))
  }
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

# A stacked table is checked model by model, since each model's bounds may
# be of a level of its own.
stacked_problem <- function(x) {
  problem <- model_column_problem(x, "x")
  if (!is.null(problem)) return(problem)
  parts <- split_models(x)
  for (name in names(parts)) {
    problem <- format_table_problem(parts[[name]], model_ref(name, TRUE))
    if (!is.null(problem)) return(problem)
  }
  NULL
}

model_column_problem <- function(tb, ref) {
  model <- tb[["Model"]]
  problem <- text_column_problem(tb, ref, "Model",
    "it must name the model of each row, as text.")
  if (!is.null(problem)) return(problem)
  missing <- which(is.na(model) | !nzchar(as.character(model)))
  if (length(missing)) {
    return(sprintf(
      "Column \"Model\" of `%s` is empty or NA in %s %s; every row needs the name of its model, which heads its columns.",
      ref, if (length(missing) == 1L) "row" else "rows",
      paste(utils::head(missing, 5L), collapse = ", ")))
  }
  NULL
}

# The tables side by side, named by model: a list as given, a stacked
# table split by "Model" in order of first appearance.
report_tables <- function(x, single) {
  if (single) return(list(x))
  if (is.data.frame(x)) return(split_models(x))
  x
}

split_models <- function(x) {
  model <- as.character(x[["Model"]])
  row_names <- .row_names_info(x, type = 0L)
  columns <- as.list(x)
  lapply(split(seq_along(model), factor(model, unique(model))), function(i) {
    structure(lapply(columns, `[`, i), class = "data.frame",
      row.names = if (is.character(row_names)) row_names[i] else
        c(NA_integer_, -length(i)))
  })
}

# The random effects' tables, one for each table of `tables` (NULL where
# none is given).
report_randoms <- function(random, tables, single) {
  if (is.null(random)) return(vector("list", length(tables)))
  if (single) return(list(random))
  if (is.data.frame(random)) random <- split_models(random)
  unname(random[names(tables)])
}

random_input_problem <- function(random, tables, single, stacked) {
  if (is.null(random)) return(NULL)
  needed <- if (single) {
    "`random` must be NULL or the table of the random effects of `x` (a data frame, as quillotRandom() returns)"
  } else {
    "`random` must be NULL, a named list of tables of random effects (as quillotRandom() returns) for the models of `x`, or one such table stacked, with a \"Model\" column"
  }
  hint <- if (is.numeric(random) && !is.object(random)) {
    " `digits` is given by name: quillotFormat(x, digits = 2)."
  } else {
    fit_hint(random, "quillotFormat(quillotTable(fit), random = quillotRandom(fit))",
      "quillotRandom()")
  }
  if (if (single) !is.data.frame(random) else
      !is.list(random) || (is.object(random) && !is.data.frame(random))) {
    return(paste0(needed, "; it is ", describe(random), ".", hint))
  }
  if (single) return(random_table_problem(random, "random", tables[[1L]], "x"))
  if (is.data.frame(random)) {
    if (!"Model" %in% names(random)) {
      return(paste0(needed, "; it is a data frame without a \"Model\" column."))
    }
    problem <- model_column_problem(random, "random")
    if (!is.null(problem)) return(problem)
    random <- split_models(random)
    refs <- sprintf("random[random$Model == %s, ]",
      encodeString(names(random), quote = "\""))
  } else {
    nms <- names(random)
    if (is.null(nms) || anyNA(nms) || !all(nzchar(nms))) {
      return("Every table in the list `random` must be named by the model of `x` it belongs to.")
    }
    if (anyDuplicated(nms)) {
      return(sprintf("`random` names %s more than once.",
        name_list(unique(nms[duplicated(nms)]))))
    }
    refs <- sprintf("random[[%s]]", encodeString(nms, quote = "\""))
  }
  unknown <- setdiff(names(random), names(tables))
  if (length(unknown)) {
    return(sprintf(
      "`random` has the random effects of %s, which `x` does not have; its models are %s.",
      name_list(unknown), name_list(names(tables))))
  }
  for (i in seq_along(random)) {
    name <- names(random)[i]
    if (!is.data.frame(random[[i]])) {
      return(paste0(sprintf(
        "`%s` is %s, not a table of random effects (a data frame).", refs[i],
        describe(random[[i]])), fit_hint(random[[i]],
          "lapply(fits, quillotRandom)", "quillotRandom()")))
    }
    problem <- random_table_problem(random[[i]], refs[i], tables[[name]],
      model_ref(name, stacked))
    if (!is.null(problem)) return(problem)
  }
  NULL
}

# How the user reaches the table of a model.
model_ref <- function(name, stacked) {
  sprintf(if (stacked) "x[x$Model == %s, ]" else "x[[%s]]",
    encodeString(name, quote = "\""))
}

# The random effects' bounds go in the column of the estimates, under its
# level.
random_table_problem <- function(rt, ref, tb, tb_ref) {
  problem <- lacks_problem(rt, ref, random_needed)
  if (!is.null(problem)) return(problem)
  for (name in c("Group", "Term", "CI Method")) {
    problem <- text_column_problem(rt, ref, name,
      "it must hold text, as quillotRandom() gives it.")
    if (!is.null(problem)) return(problem)
  }
  problem <- numbers_problem(rt, ref, c(random_needed[-(1:2)], "SE", "%RSE"))
  if (!is.null(problem)) return(problem)
  level <- as.double(tb[["CI Level"]][1L])
  levels <- unique(as.double(rt[["CI Level"]]))
  if (anyNA(levels) || any(abs(levels - level) >
      sqrt(.Machine$double.eps) * level)) {
    return(sprintf(
      "\"CI Level\" of `%s` must be that of `%s`, %s, on every row, since their bounds share the column of the estimates; it is %s.",
      ref, tb_ref, format(level, digits = 15L),
      paste(vapply(levels, format, "", digits = 15L), collapse = ", ")))
  }
  NULL
}

models_problem <- function(models, tables, single) {
  if (is.null(models)) return(NULL)
  if (single) {
    return("`models` goes with tables side by side, whose names it matches: give `x` as a named list, list(final = x), or as a stacked table with a \"Model\" column.")
  }
  if (!is.data.frame(models)) {
    return(paste0(
      "`models` must be NULL or the table of the models (a data frame, as quillotModel() returns); it is ",
      describe(models), "."))
  }
  problem <- lacks_problem(models, "models", models_needed)
  if (is.null(problem)) {
    problem <- text_column_problem(models, "models", "Model",
      "it must name the model of each row, as text.")
  }
  if (is.null(problem)) {
    problem <- text_column_problem(models, "models", "Estimation",
      "it must name the method of each fit, as text.")
  }
  if (is.null(problem)) {
    problem <- numbers_problem(models, "models", models_needed[-1L])
  }
  if (!is.null(problem)) return(problem)
  model <- as.character(models[["Model"]])
  for (name in names(tables)) {
    n <- sum(model %in% name)
    if (n != 1L) {
      return(sprintf(
        "`models` has %s for the model \"%s\" of `x`; each model needs one row, for its run's figures.",
        if (n) paste(n, "rows") else "no row", name))
    }
  }
  NULL
}

columns_problem <- function(columns) {
  if (is.null(columns)) return(NULL)
  if (!is.character(columns) || is.object(columns) || !length(columns) ||
      anyNA(columns)) {
    return(paste0("`columns` must be NULL or a character vector naming some of ",
      name_list(report_columns), "; it is ", show_value(columns), "."))
  }
  unknown <- setdiff(columns, report_columns)
  if (length(unknown)) {
    return(sprintf("`columns` names %s, which the report does not have; its columns are %s.",
      name_list(unknown), name_list(report_columns)))
  }
  if (anyDuplicated(columns)) {
    return(sprintf("`columns` names %s more than once.",
      name_list(unique(columns[duplicated(columns)]))))
  }
  NULL
}

# A model fit (a classed list or an S4 object other than a data frame) is
# most likely what was meant to be a table: say how to make one.
fit_hint <- function(x, how, builder = "quillotTable()") {
  if (!is.object(x) || is.atomic(x) || is.data.frame(x)) return("")
  sprintf(" A model fit's table is built with %s: %s.", builder, how)
}

lacks_problem <- function(tb, ref, needed, hint = NULL) {
  absent <- setdiff(needed, names(tb))
  if (!length(absent)) return(NULL)
  message <- sprintf("`%s` lacks the %s %s; quillotFormat() needs %s.", ref,
    if (length(absent) == 1L) "column" else "columns", name_list(absent),
    name_list(needed))
  mangled <- intersect(make.names(absent), names(tb))
  if (length(mangled)) {
    return(sprintf(
      "%s It has %s: read it back with check.names = FALSE, which keeps the names as written.",
      message, name_list(mangled)))
  }
  if ("CI Level" %in% absent && !is.null(hint)) message <- paste(message, hint)
  message
}

text_column_problem <- function(tb, ref, name, what) {
  if (!name %in% names(tb) || text_like(tb[[name]])) return(NULL)
  sprintf("Column \"%s\" of `%s` is %s; %s", name, ref, describe(tb[[name]]),
    what)
}

numbers_problem <- function(tb, ref, names) {
  for (name in intersect(names, names(tb))) {
    column <- tb[[name]]
    if (!(is.numeric(column) || is.logical(column)) || is.object(column)) {
      return(sprintf("Column \"%s\" of `%s` is %s; it must hold numbers.",
        name, ref, describe(column)))
    }
  }
  NULL
}

# `ref` is how the user reaches the table: x, or x[["m1"]] in a list.
format_table_problem <- function(tb, ref) {
  problem <- lacks_problem(tb, ref, format_needed, level_hint(ref))
  if (is.null(problem)) {
    problem <- text_column_problem(tb, ref, "Parameter",
      "it must hold the parameters' names, as text.")
  }
  if (is.null(problem)) {
    problem <- text_column_problem(tb, ref, "CI Method",
      "it must name the kind of each row's bounds, as text.")
  }
  if (is.null(problem)) {
    problem <- text_column_problem(tb, ref, "Name",
      "it must hold the rows' names, as text.")
  }
  if (is.null(problem)) {
    problem <- numbers_problem(tb, ref, c(format_needed[-1L], format_optional))
  }
  if (!is.null(problem)) return(problem)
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
