#' Normalise a fixed-effect parameter table by reference
#'
#' `quillotParFixedDf()` **modifies `table` in place and returns it**. It does
#' not copy: when `table` is a list (a data frame is one), every change below
#' is made to the caller's own object and is seen through every variable that
#' refers to it. Take a copy first if you need the original afterwards:
#' `keep <- tb[seq_len(nrow(tb)), , drop = FALSE]` is a new table of the same
#' class and values, for a data frame, a tibble and a data.table alike; like
#' any row subset, it drops column attributes other than names and class (a
#' label, say), which `data.table::copy(tb)` keeps. (`tb[seq_along(tb)]`
#' selects rows of a data.table, not columns.) `keep <- tb` is not a copy but
#' `tb` itself, and so are `tb[]` of a data frame or a data.table and
#' `as.data.frame(tb)` of a plain data frame.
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
#' exactly: [read.csv()] and `DBI::dbReadTable()` with their default
#' `check.names = TRUE` turn `"%RSE"` into `"X.RSE"` and `"CI Lower"` into
#' `"CI.Lower"`, which are then left as they are; read such tables with
#' `check.names = FALSE`.
#'
#' * Each of them that is present becomes a double vector. Logical, integer,
#'   complex and raw columns are coerced, keeping their attributes; double
#'   columns are kept as they are. Factors and bit64's `integer64` columns,
#'   whose stored numbers are not their values, are refused.
#' * `"Estimate"` and `"SE"` take the row names (the parameter names) as
#'   element names when `useRowNames` is `TRUE`, and lose their element names
#'   when it is `FALSE` (a one-dimensional array, as [tapply()] gives, loses
#'   its dimnames, as `names(x) <- NULL` does). A table whose row names are
#'   automatic (a tibble, a data.table, [read.csv()] without `row.names = 1`)
#'   gives them the names `"1"`, `"2"`, and so on. A column that is also
#'   referenced elsewhere is copied before its names change, so no other object
#'   is altered.
#' * The row names stay as they are stored, automatic ones included.
#' * The class becomes exactly `"data.frame"`: other classes, such as those
#'   of a tibble or a data.table, are dropped. All other attributes stay: a
#'   data.table's own (`.internal.selfref`, `sorted`, `index`), a grouped
#'   tibble's `groups`, so the result is not [identical()] to a data frame
#'   built afresh.
#'
#' Other columns are left as they are.
#'
#' @section Tables without row names:
#' A list without row names (`list(Estimate = coef(fit), SE = se)`, say) is
#' given rows and row names much as [data.frame()] gives them to its
#' columns. Each element is one column, of as many rows as it has: a data
#' frame its rows, a matrix or array its first extent, any other vector (a
#' list column too) its length. The row names are those of the first element
#' that offers names usable as row names (a vector's names, a matrix's row
#' names, a data frame's own row names; none missing, not all blank, no two
#' alike), else automatic ones. Unlike [data.frame()], it passes over
#' duplicated names rather than making them unique, and takes the names of a
#' one-dimensional [table()]. So `coef(fit)` as `"Estimate"` names the rows
#' `"(Intercept)"`, `"x"`, .... A table whose row names are stored is never
#' recounted.
#'
#' Refused, before anything changes, as not being a table:
#' * a matrix or an array, such as `coef(summary(fit))`: convert it with
#'   [as.data.frame()] first; and a `POSIXlt` date-time, a list of its fields;
#' * a list whose elements are all data frames, such as [split()] gives:
#'   normalise each table on its own, with `lapply(tables, quillotParFixedDf)`;
#' * a list without row names with an element that cannot be a column of a
#'   data frame (`NULL`, a function, an environment, a formula or other code,
#'   a `POSIXlt` date-time: convert it with [as.POSIXct()]), an element
#'   without a name, elements of different numbers of rows (a model fit from
#'   [lm()], [glm()], [nls()] or `nlme`, passed instead of its parameter
#'   table), or more rows than a data frame can hold (2^31 - 1);
#' * an object that is not a list and whose [as.list()] gives elements
#'   without names (a bare number or vector, a symbol or a call), elements
#'   that cannot be columns, or fewer or more rows than the object has row
#'   names.
#'
#' @section Tables that are not the caller's to change:
#' These are normalised as copies; the copy is returned and `table` stays as
#' it was:
#' * A `table` that is not a list is first turned into one with base R's
#'   [as.list()], called with `table` as its argument; a symbol or a call is
#'   listed, never evaluated. A function called `as.list` in the workspace is
#'   not used. S3 methods for `as.list()` are found where R finds them for a
#'   call made at top level: methods registered by a package and methods
#'   visible from the global environment; a method defined only inside a
#'   function is not found, nor is an S4 method set with `setMethod()`:
#'   convert such an object first. When the list that `as.list()` returns is also
#'   held elsewhere (a method that returns a variable of an environment, an
#'   attribute or a slot), a copy of it is normalised.
#' * data.table's `.SD` in `j`: its columns are buffers that data.table
#'   refills for every group, so `quillotParFixedDf(.SD)` normalises a full
#'   copy of the group, without data.table's lock, and leaves `dt` unchanged.
#'   `dt[, quillotParFixedDf(.SD), by = fit]` returns one data.table in which
#'   data.table has stacked the normalised groups; the stacking drops the
#'   element names of `"Estimate"` and `"SE"`.
#' * An S4 object that extends a list or a data frame: R's API cannot make
#'   the object itself an ordinary data frame, so a copy is normalised and
#'   returned, without the S4 flag that would leave it unusable as either.
#'
#' @section R code that runs during the call:
#' Coercing a complex column with non-zero imaginary parts gives R's warning
#' `"imaginary parts discarded in coercion"`, and a calling handler for it
#' (or an ALTREP column's own code) runs in the middle of the call. If that
#' code changes the table by reference (data.table's `set()`,
#' `setcolorder()`, `setnames()`, `setattr()`), the call still ends with
#' every known column (the first of its name) double and named as asked:
#' a converted column is written back only where that very column still
#' stands as the first of its name, and the call goes over the ten names
#' again until one pass runs no R code. A column that a handler removed,
#' renamed or put behind another of its name is not written back; one that
#' it put in its place is converted in its turn. Values that a handler writes
#' into the column being converted, in place (`set(dt, i = 1L, j =
#' "Estimate", value = ...)`), are lost: the column converted before the
#' handler ran replaces it. A table over which R code runs in each of eleven
#' passes (one that a handler keeps changing) is refused.
#'
#' @section Errors:
#' Nothing is changed when the call fails with one of these:
#' * `"Expecting a single value: [extent=<n>]."` and
#'   `"Not compatible with requested type: [type=<type>; target=logical]."`:
#'   `useRowNames` is not a single value that R can take as a logical.
#' * `"Not compatible with requested type: [type=<type>; target=list]."`: an
#'   [as.list()] method returned something other than a list.
#' * `"Not a table: it is a matrix; convert it with as.data.frame() first."`,
#'   and the same with `"it is an array"`.
#' * `"Not a table: as.list() gives it elements without names; convert it
#'   with as.data.frame() first."`
#' * `"Not a table: it is a POSIXlt date-time."`
#' * `"Not a table: it is a list of tables; normalise each table on its own."`
#' * `"Not a table: element <name> has no name."`, where `<name>` is the
#'   element's position.
#' * `"Not a table: element <name> is of type <type>, which cannot be a
#'   column."` and `"Not a table: element <name> is a POSIXlt date-time;
#'   convert it with as.POSIXct() first."`, where `<name>` is the element's
#'   name in double quotes, or its position when it has none.
#' * `"Not a table: it has no row names and its elements differ in length
#'   (<n> and <m>)."`, `"Not a table: it has more rows than a data frame can
#'   hold (<n>)."` and `"Not a table: it has <n> row names, but element
#'   <name> has <m> rows."`
#' * `"'.Random.seed' has wrong length"` and R's other errors about a
#'   malformed `.Random.seed`: the call reads R's random-number state first.
#'
#' Columns are converted and named one after another. Columns converted or
#' named before one of these failures stay so, while the row names and class
#' are left unchanged:
#' * `"Not compatible with requested type: [type=<type>; target=double]."`:
#'   one of the ten columns is of a type that cannot be converted (character,
#'   list, ...), or is a factor (`type=factor`) or an `integer64` column
#'   (`type=integer64`), whose stored numbers are not its values.
#' * `"'names' attribute [<n>] must be the same length as the vector [<m>]"`
#'   (R's own error): the table has more row names than `"Estimate"` or
#'   `"SE"` has elements. With fewer (a matrix column, say), the names are
#'   padded with `NA`, as `names<-` pads them.
#' * `'The table kept changing during the call: R code ran in each of 11
#'   passes over it, the last time while column "<name>" was converted.'`:
#'   see above.
#' * The warning above, under `options(warn = 2)`.
#'
#' The call reads R's random-number state first (creating `.Random.seed`
#' where there is none) and, having normalised the table, writes it back; with
#' `.Random.seed` locked ([lockBinding()]), that fails with R's
#' `"cannot change value of locked binding for '.Random.seed'"` after the table
#' has been normalised. The call draws no random numbers. Where R code ran
#' during the call (an [as.list()] method, a calling handler for the warning
#' above, a complex or ALTREP column whose conversion R may run code for, R's
#' calling handlers for an error that R raises inside the call), nothing is
#' written back, whether the call fails or not: `.Random.seed` stays as that
#' code left it, so a handler that draws numbers, sets a seed or restores the
#' seed keeps what it did. R's own errors, and errors in an [as.list()]
#' method, reach the caller unchanged.
#'
#' @param table A parameter table: a data frame, or any object that
#'   [as.list()] turns into a list of named columns.
#' @param useRowNames A single logical value: give `"Estimate"` and `"SE"` the
#'   row names as element names (`TRUE`, the default) or remove their element
#'   names (`FALSE`). `NA` counts as `TRUE`; a number, complex or raw value
#'   counts as `TRUE` unless it is zero (a factor by its code); character
#'   values are refused.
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
#' # A model fit, or its coefficient matrix, is not a parameter table.
#' try(quillotParFixedDf(fit))
#' try(quillotParFixedDf(coef(summary(fit))))
#' quillotParFixedDf(as.data.frame(coef(summary(fit))))$Estimate
quillotParFixedDf <- function(table, useRowNames = TRUE) {
  invisible(.Call(`_quillot_quillotParFixedDf`, table, useRowNames))
}
