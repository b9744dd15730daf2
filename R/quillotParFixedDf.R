#' Normalise a fixed-effect parameter table by reference
#'
#' `quillotParFixedDf()` **modifies `table` in place and returns it**. It does
#' not copy: when `table` is a list (a data frame is one), every change below
#' is made to the caller's own object and is seen through every variable that
#' refers to it. Take a copy first if you need the original afterwards:
#' `keep <- tb[seq_along(tb)]` is a new data frame holding the same columns,
#' and that is enough, because the call replaces a converted column with a new
#' vector and never changes a column that another object also holds.
#' `keep <- tb` and `keep <- tb[]` are not copies: they are `tb` itself.
#'
#' The table has one row per model parameter. Of its columns, only ten
#' summary columns are touched, matched by their exact names: `"Estimate"`,
#' `"SE"`, `"%RSE"`, `"Back-transformed"`, `"CI Lower"`, `"CI Upper"`,
#' `"BSV(SD)"`, `"BSV(CV%)"`, `"BSV(CV% or SD)"` and `"Shrink(SD)%"`. Where
#' a name occurs twice, only the first such column is used.
#'
#' * Each of them that is present becomes a double vector. Logical, integer,
#'   complex and raw columns are coerced, keeping their attributes; double
#'   columns are kept as they are.
#' * `"Estimate"` and `"SE"` take the row names (the parameter names) as
#'   element names when `useRowNames` is `TRUE`, and lose their element names
#'   when it is `FALSE`. A double column that is also referenced elsewhere is
#'   copied before its names change, so no other object is altered.
#' * The row names are set again from `table`, and the class becomes exactly
#'   `"data.frame"`: other classes, such as those of a tibble or a
#'   data.table, are dropped.
#'
#' Other columns and attributes are left as they are.
#'
#' Some tables are not the caller's to change, and are normalised as copies;
#' the copy is returned and `table` stays as it was:
#' * A `table` that is not a list is first turned into one with
#'   [as.list()], called with `table` as its argument; a symbol or a call is
#'   listed, never evaluated. When the list that `as.list()` returns is also
#'   held elsewhere (a method that returns a variable of an environment, an
#'   attribute or a slot), a copy of it is normalised.
#' * data.table's `.SD` in `j`: its columns are buffers that data.table
#'   refills for every group, so `quillotParFixedDf(.SD)` normalises a full
#'   copy of the group, without data.table's lock. `dt[, quillotParFixedDf(.SD),
#'   by = fit]` therefore gives each group's normalised table and leaves `dt`
#'   unchanged.
#'
#' Columns are converted one after another. If one of the ten cannot be
#' converted (a character, list or factor column, say), an error is raised;
#' columns converted before it stay converted, while the row names and class
#' are left unchanged.
#'
#' @param table A parameter table: a data frame, or any object that
#'   [as.list()] turns into a list.
#' @param useRowNames A single logical value: give `"Estimate"` and `"SE"` the
#'   row names as element names (`TRUE`, the default) or remove their element
#'   names (`FALSE`). `NA` counts as `TRUE`; numbers are taken as logicals.
#' @return `table` itself, normalised, when it is a list; otherwise, or for
#'   data.table's `.SD`, the normalised copy described above. It is returned
#'   invisibly, as functions that work by reference usually return.
#' @export
#' @examples
#' path <- system.file("extdata", "theo_parfixed.csv", package = "quillot")
#' tb <- read.csv(path, row.names = 1, check.names = FALSE)
#' vapply(tb, typeof, "")
#'
#' keep <- tb[seq_along(tb)] # a copy: `tb` itself is about to change
#' quillotParFixedDf(tb)
#' vapply(tb, typeof, "")    # changed in place
#' tb$Estimate               # named by parameter
#' vapply(keep, typeof, "")  # the copy is as it was
quillotParFixedDf <- function(table, useRowNames = TRUE) {
  invisible(.Call(`_quillot_quillotParFixedDf`, table, useRowNames))
}
