#' Normalise a fixed-effect parameter table by reference
#'
#' `quillotParFixedDf()` **modifies `table` in place and returns it**. It does
#' not copy: when `table` is a list (a data frame is one), every change below
#' is made to the caller's own object and is seen through every variable that
#' refers to it. Take a copy first if you need the original afterwards:
#' `keep <- tb[seq_along(tb)]` is a new data frame holding the same columns,
#' and that is enough, because the call replaces a converted column with a new
#' vector and never changes a column that another object also holds.
#' `keep <- tb`, `keep <- tb[]` and `keep <- as.data.frame(tb)` are not
#' copies: they are `tb` itself.
#'
#' The object changed is the object passed, wherever else it is bound. Passing
#' a package's data set or an object that other code holds changes it there
#' too: `local(quillotParFixedDf(datasets::Theoph))` turns `Theoph` into a
#' plain data frame for the rest of the session. Copy such objects first.
#'
#' The table has one row per model parameter. Of its columns, only ten
#' summary columns are touched, matched by their exact names: `"Estimate"`,
#' `"SE"`, `"%RSE"`, `"Back-transformed"`, `"CI Lower"`, `"CI Upper"`,
#' `"BSV(SD)"`, `"BSV(CV%)"`, `"BSV(CV% or SD)"` and `"Shrink(SD)%"`. Where
#' a name occurs twice, only the first such column is used. Names are matched
#' exactly: [read.csv()] with its default `check.names = TRUE` turns `"%RSE"`
#' into `"X.RSE"` and `"CI Lower"` into `"CI.Lower"`, which are then left as
#' they are; read such files with `check.names = FALSE`.
#'
#' * Each of them that is present becomes a double vector. Logical, integer,
#'   complex and raw columns are coerced, keeping their attributes; double
#'   columns are kept as they are.
#' * `"Estimate"` and `"SE"` take the row names (the parameter names) as
#'   element names when `useRowNames` is `TRUE`, and lose their element names
#'   when it is `FALSE` (a one-dimensional array, as [tapply()] gives, loses
#'   its dimnames, as `names(x) <- NULL` does). A table whose row names are
#'   automatic (a tibble, a data.table, [read.csv()] without `row.names = 1`)
#'   gives them the names `"1"`, `"2"`, and so on. A column that is also
#'   referenced elsewhere is copied before its names change, so no other object
#'   is altered.
#' * The row names stay as they are stored, automatic ones included. A table
#'   without row names keeps the row names of the list that [as.list()] gave
#'   for it, or else gets automatic row names for the length that its columns
#'   share, as [data.frame()] makes them.
#' * The class becomes exactly `"data.frame"`: other classes, such as those
#'   of a tibble or a data.table, are dropped. All other attributes stay, a
#'   data.table's own (`.internal.selfref`, `sorted`, `index`) among them, so
#'   the result is not [identical()] to a data frame built afresh.
#'
#' Other columns are left as they are.
#'
#' Some tables are not the caller's to change, and are normalised as copies;
#' the copy is returned and `table` stays as it was:
#' * A `table` that is not a list is first turned into one with base R's
#'   [as.list()] (a function of that name in the workspace is not used; S3
#'   methods for it are), called with `table` as its argument; a symbol or a
#'   call is listed, never evaluated. When the list that `as.list()` returns
#'   is also held elsewhere (a method that returns a variable of an
#'   environment, an attribute or a slot), a copy of it is normalised.
#' * data.table's `.SD` in `j`: its columns are buffers that data.table
#'   refills for every group, so `quillotParFixedDf(.SD)` normalises a full
#'   copy of the group, without data.table's lock, and leaves `dt` unchanged.
#'   `dt[, quillotParFixedDf(.SD), by = fit]` returns one data.table in which
#'   data.table has stacked the normalised groups; the stacking drops the
#'   element names of `"Estimate"` and `"SE"`.
#'
#' @section Errors:
#' Nothing is changed when the call fails before a column is converted:
#' * `"Expecting a single value: [extent=<n>]."` and
#'   `"Not compatible with requested type: [type=<type>; target=logical]."`:
#'   `useRowNames` is not a single value that R can take as a logical.
#' * `"Not compatible with requested type: [type=<type>; target=list]."`: an
#'   [as.list()] method returned something other than a list.
#' * `"Not a table: it has no row names and its elements differ in length
#'   (<n> and <m>)."`: a list without row names whose elements differ in
#'   length, such as a model fit ([lm()], [glm()], [nls()], ...) passed
#'   instead of its parameter table, is refused as it is.
#'
#' Columns are converted one after another. Columns converted before a
#' failure stay converted, while the row names and class are left unchanged:
#' * `"Not compatible with requested type: [type=<type>; target=double]."`:
#'   one
#'   of the ten columns is of a type that cannot be converted (character,
#'   list, ...), or is a factor (`type=factor`), whose level codes are not
#'   its values.
#' * `"'names' attribute [<n>] must be the same length as the vector [<m>]"`
#'   (R's own error): the table has more row names than `"Estimate"` or
#'   `"SE"` has elements.
#' * `"The table was changed during the call: column \"<name>\" was removed
#'   or replaced."`: R code that ran during the call (a calling handler for the
#'   warning below, say) removed or replaced a column before it could be
#'   written back. Columns that were only moved are found where they went.
#'
#' A complex column with non-zero imaginary parts gives R's warning
#' `"imaginary parts discarded in coercion"`, an error under `options(warn =
#' 2)`. R's own errors, and errors in an [as.list()] method, reach the caller
#' unchanged.
#'
#' @param table A parameter table: a data frame, or any object that
#'   [as.list()] turns into a list.
#' @param useRowNames A single logical value: give `"Estimate"` and `"SE"` the
#'   row names as element names (`TRUE`, the default) or remove their element
#'   names (`FALSE`). `NA` counts as `TRUE`; numbers are taken as logicals.
#' @return `table` itself, normalised, when it is a list; otherwise, or for
#'   data.table's `.SD`, the normalised copy described above. It is returned
#'   invisibly, as functions that work by reference usually return.
#' @seealso `vignette("quillot")`, which normalises the tables of two model
#'   fits, stores them and reads them back; [as.list()], which turns a table
#'   that is not a list into one; `data.table::copy()`, which copies a
#'   data.table before it is changed by reference.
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
#'
#' # A model fit is not its parameter table.
#' fit <- lm(dist ~ speed, cars)
#' try(quillotParFixedDf(fit))
quillotParFixedDf <- function(table, useRowNames = TRUE) {
  invisible(.Call(`_quillot_quillotParFixedDf`, table, useRowNames))
}
