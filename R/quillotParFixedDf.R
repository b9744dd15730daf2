#' Normalise a fixed-effect parameter table by reference
#'
#' `quillotParFixedDf()` **modifies `table` in place and returns it**: a list
#' (a data frame is one) is changed where it stands, as seen through every
#' variable bound to it; `local(quillotParFixedDf(datasets::Theoph))` makes
#' `Theoph` a plain data frame for the session. Copy first to keep the
#' original: `keep <- tb[seq_len(nrow(tb)), , drop = FALSE]` is a new table of
#' the same class and values (a data frame, a tibble, a data.table) but, like
#' any row subset, drops column attributes other than names and class (a
#' label, say), which `data.table::copy(tb)` keeps. `keep <- tb`, `tb[]` of a
#' data frame or a data.table and `as.data.frame(tb)` of a plain data frame
#' are `tb` itself; `tb[seq_along(tb)]` selects rows of a data.table.
#'
#' The table has one row per model parameter. Only ten of its columns are
#' touched, matched by their exact names (the first column of each name):
#' `"Estimate"`, `"SE"`, `"%RSE"`, `"Back-transformed"`, `"CI Lower"`,
#' `"CI Upper"`, `"BSV(SD)"`, `"BSV(CV%)"`, `"BSV(CV% or SD)"` and
#' `"Shrink(SD)%"`. ([read.csv()] and `DBI::dbReadTable()` turn `"%RSE"` into
#' `"X.RSE"` unless called with `check.names = FALSE`.)
#' * Each becomes a double vector: logical, integer, complex and raw columns
#'   are coerced, keeping their attributes. Factors and bit64's `integer64`
#'   columns, whose stored numbers are not their values, are refused.
#' * `"Estimate"` and `"SE"` take the row names as element names when
#'   `useRowNames` is `TRUE` (automatic row names, as of a tibble, give
#'   `"1"`, `"2"`, ...) and lose them when it is `FALSE`. A column that
#'   another object also refers to is copied before its names change.
#' * The row names stay as stored; the class becomes exactly `"data.frame"`;
#'   other attributes and other columns stay as they are.
#'
#' A table stored in a database and read back holds the doubles stored, but
#' for `NaN`: RSQLite stores a `NaN` cell as `NULL`, which reads back as
#' `NA`.
#'
#' A list without row names (`list(Estimate = coef(fit), SE = se)`) gets
#' rows and row names much as from [data.frame()]; an object that is not a
#' list is turned into one by [as.list()].
#' `vignette("unusual-tables", package = "quillot")` covers these, `.SD`, S4
#' lists, R code run during the call (calling handlers, ALTREP), the
#' random-number state and every error message.
#'
#' @section Refused:
#' Refused with an error starting `"Not a table:"`, before anything changes:
#' * a matrix or an array, such as `coef(summary(fit))` (convert it with
#'   [as.data.frame()]), a `POSIXlt` date-time, a list of tables, such as
#'   [split()] gives (normalise each on its own);
#' * a table whose column of one of the ten names is a matrix or an array
#'   of two or more dimensions, whose cells are not one value per row;
#' * an S4 object that is not a vector and that no [as.list()] method
#'   lists, such as an lme4 fit or a [stats4::mle()] fit: a model fit, whose
#'   error points to [quillotTable()];
#' * a list without row names with an element that cannot be a column
#'   (`NULL`, a function, code, a `POSIXlt` date-time, a list of a class
#'   other than a data frame's or [I()]'s) or has no name, or with elements
#'   of different numbers of rows. A model fit and a list of fits are such
#'   lists; their error points to [quillotTable()], which builds a fit's table;
#' * an object whose [as.list()] gives elements without names (a number, a
#'   symbol, a call).
#'
#' @section Errors:
#' Errors carry the call and name the element or column at fault. Refusals
#' and a `useRowNames` that R cannot take as a single logical change nothing;
#' for the latter, Rcpp's message (`"Not compatible with requested type:
#' [type=character; target=logical]."`, `"Expecting a single value:
#' [extent=2]."`) is followed by `"useRowNames must be TRUE or FALSE."`.
#' Columns are converted one after another, and those converted before one
#' of these failures stay so (row names and class do not change): a column
#' that cannot become double (`"Not compatible with requested type:
#' [type=character; target=double]."`, then that column and those converted
#' before it), `"Estimate"`
#' or `"SE"` shorter than the row names (R's `"'names' attribute [<n>] must
#' be the same length as the vector [<m>]"`), R's warning for a complex
#' column with imaginary parts under `options(warn = 2)`. A malformed
#' `.Random.seed` fails the call first; a locked one, after normalising.
#'
#' @param table A parameter table: a data frame, or any object that
#'   [as.list()] turns into a list of named columns.
#' @param useRowNames A single logical value: give `"Estimate"` and `"SE"` the
#'   row names as element names (`TRUE`, the default) or remove them
#'   (`FALSE`). `NA` counts as `TRUE`, and so does a number, complex or raw
#'   value unless it is zero (a factor by its code); character is refused.
#' @return `table` itself, normalised, when it is a list. Otherwise (an
#'   object that is not a list, data.table's `.SD`, an S4 list or data frame)
#'   a normalised copy, and `table` stays as it was. S4 lists (passed as the
#'   table, or returned by an [as.list()] method) come back as plain copies,
#'   without the S4 flag. Invisibly, as functions that work by reference
#'   usually return.
#' @seealso [quillotTable()], a fit's table, built normalised;
#'   `vignette("unusual-tables", package = "quillot")`;
#'   `vignette("stored-tables", package = "quillot")`, tables stored as CSV
#'   or in a database and read back; `vignette("quillot")`, from model fits
#'   to a parameter report;
#'   `data.table::copy()`.
#' @export
#' @examples
#' path <- system.file("extdata", "theo_parfixed.csv", package = "quillot")
#' tb <- read.csv(path, row.names = 1, check.names = FALSE)
#' vapply(tb, typeof, "")
#'
#' keep <- tb[seq_len(nrow(tb)), , drop = FALSE] # a copy: `tb` is about to change
#' quillotParFixedDf(tb)
#' vapply(tb, typeof, "")    # changed in place
#' tb$Estimate               # named by parameter
#' vapply(keep, typeof, "")  # the copy is as it was
#'
#' # A list of columns gets the rows data.frame() would give it.
#' fit <- lm(dist ~ speed, cars)
#' est <- quillotParFixedDf(list(Estimate = coef(fit), SE = sqrt(diag(vcov(fit)))))
#' est
#'
#' # Fits, lists of fits and coefficient matrices are not tables.
#' try(quillotParFixedDf(fit))
#' try(quillotParFixedDf(list(m1 = fit, m2 = fit)))
#' try(quillotParFixedDf(coef(summary(fit))))
#' quillotParFixedDf(as.data.frame(coef(summary(fit))))$Estimate
quillotParFixedDf <- function(table, useRowNames = TRUE) {
  invisible(.Call(`_quillot_quillotParFixedDf`, table, useRowNames))
}
