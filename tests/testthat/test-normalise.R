test_that("each known column becomes double, whatever its storage type", {
  types <- list(
    list(x = c(TRUE, FALSE, NA), want = c(1, 0, NA)),
    list(x = c(3L, NA, -1L), want = c(3, NA, -1)),
    list(x = c(0.5, NaN, Inf), want = c(0.5, NaN, Inf)),
    list(x = c(1.5 + 0i, NA, -2 + 0i), want = c(1.5, NA, -2)),
    list(x = as.raw(c(0, 7, 255)), want = c(0, 7, 255))
  )
  for (column in known_columns) {
    for (type in types) {
      tb <- list(other = 1:3)
      tb[[column]] <- type$x
      attr(tb, "row.names") <- c("a", "b", "c")
      out <- quillotParFixedDf(tb, FALSE)
      expect_identical(
        out[[column]], type$want,
        info = paste(column, typeof(type$x))
      )
    }
  }
})

test_that("the caller's own data frame is changed and returned", {
  tb <- par_table()
  alias <- tb
  out <- quillotParFixedDf(tb)
  expect_identical(typeof(tb[["%RSE"]]), "double")
  expect_identical(typeof(alias[["BSV(CV%)"]]), "double")
  expect_identical(tb[["%RSE"]], c(44, 9, 2))
  expect_identical(out, tb)
  # `out` is `tb` itself: a change made through one shows in the other.
  quillotParFixedDf(out, FALSE)
  expect_null(names(tb$Estimate))
  skip_if_no_address()
  expect_identical(address(out), address(tb))
})

test_that("the result is returned invisibly", {
  expect_invisible(quillotParFixedDf(par_table()))
})

test_that("the example table comes back as a plain data frame", {
  tb <- par_table()
  quillotParFixedDf(tb)
  rows <- c("tka", "tcl", "tv")
  expect_identical(class(tb), "data.frame")
  expect_identical(row.names(tb), rows)
  expect_identical(tb$Parameter, c("Log Ka", "Log Cl", "Log V"))
  expect_identical(tb$Estimate, c(tka = 0.45, tcl = 1, tv = 3))
  expect_identical(tb$SE, c(tka = 0.196, tcl = 0.0853, tv = 0.0454))
  expect_identical(tb[["%RSE"]], c(44, 9, 2))
  expect_identical(tb[["CI Lower"]], c(1, 0, NA))
  expect_identical(tb[["BSV(CV%)"]], c(71, 27, NA))
  expect_identical(tb[["Shrink(SD)%"]], c(-0.02, 3, 10))
  expect_identical(names(tb), names(par_table()))
})

test_that("estimate columns take the row names, or lose their names", {
  cases <- list(
    list(flag = TRUE, rows = c("tka", "tcl"), want = c("tka", "tcl")),
    list(flag = TRUE, rows = c(NA_integer_, -2L), want = c("1", "2")),
    # Without row names, the first column's names become them.
    list(flag = TRUE, rows = NULL, want = c("a", "b")),
    list(flag = FALSE, rows = c("tka", "tcl"), want = NULL),
    list(flag = FALSE, rows = NULL, want = NULL)
  )
  for (case in cases) {
    tb <- list(
      Estimate = c(a = 1L, b = 2L),
      SE = c(x = 0.1, y = 0.2),
      "%RSE" = c(p = 10, q = 20),
      "CI Lower" = c(r = 1L, s = 2L)
    )
    attr(tb, "row.names") <- case$rows
    out <- quillotParFixedDf(tb, case$flag)
    info <- paste(case$flag, deparse(case$rows))
    expect_identical(names(out$Estimate), case$want, info = info)
    expect_identical(names(out$SE), case$want, info = info)
    expect_identical(out[["%RSE"]], c(p = 10, q = 20), info = info)
    expect_identical(out[["CI Lower"]], c(r = 1, s = 2), info = info)
  }
})

test_that("row names shorter than a column are padded as names<- pads them", {
  tb <- list(Estimate = c(1, 2, 3))
  attr(tb, "row.names") <- c("a", "b")
  quillotParFixedDf(tb)
  expect_identical(names(tb$Estimate), c("a", "b", NA))
})

test_that("coercion keeps the attributes of a column", {
  tb <- par_table()
  attr(tb[["%RSE"]], "units") <- "percent"
  tb$SE <- structure(c(1L, 2L, 3L), units = "h")
  quillotParFixedDf(tb)
  expect_identical(attr(tb[["%RSE"]], "units"), "percent")
  expect_identical(tb$SE, structure(c(tka = 1, tcl = 2, tv = 3), units = "h"))
})

test_that("row names are set again and the class becomes data.frame alone", {
  cases <- list(
    list(rows = c("tka", "tcl"), class = c("fit_table", "data.frame")),
    list(rows = c(NA_integer_, -2L), class = "data.frame"),
    list(rows = 1:5, class = NULL),
    list(rows = NULL, class = "list_of_columns")
  )
  stored <- function(rows) {
    ref <- list()
    attr(ref, "row.names") <- rows
    .row_names_info(ref, 0L)
  }
  for (case in cases) {
    tb <- list(Estimate = c(1, 2), n = 1:2)
    attr(tb, "row.names") <- case$rows
    class(tb) <- case$class
    attr(tb, "model") <- "foce"
    out <- quillotParFixedDf(tb, FALSE)
    info <- deparse(case$rows)
    # Row names stay as they were stored; a list without them gets
    # automatic ones.
    want_rows <- if (is.null(case$rows)) c(NA, -2L) else stored(case$rows)
    expect_identical(.row_names_info(out, 0L), want_rows, info = info)
    expect_identical(attr(out, "class"), "data.frame", info = info)
    expect_identical(attr(out, "model"), "foce", info = info)
    expect_identical(out$n, 1:2, info = info)
    expect_identical(names(out), c("Estimate", "n"), info = info)
  }
})

test_that("a table without any known column only gets row names and class", {
  tb <- data.frame(
    estimate = 1:2, "SE " = 1:2, "%rse" = c(TRUE, FALSE), "CI lower" = 1:2,
    "BSV(CV)" = 1:2, "Shrink(SD)" = 1:2, "Back transformed" = 1:2,
    row.names = c("a", "b"), check.names = FALSE
  )
  columns <- unclass(tb)
  attributes(columns) <- NULL
  class(tb) <- c("tbl_df", "tbl", "data.frame")
  quillotParFixedDf(tb)
  expect_identical(class(tb), "data.frame")
  expect_identical(row.names(tb), c("a", "b"))
  unchanged <- unclass(tb)
  attributes(unchanged) <- NULL
  expect_identical(unchanged, columns)
})

test_that("a list without names keeps its elements only when it has row names", {
  # Row names make it a data frame, if a strange one: it is not recounted.
  tb <- list(1L, "a")
  attr(tb, "row.names") <- "p1"
  quillotParFixedDf(tb)
  expect_identical(unclass(tb), structure(list(1L, "a"), row.names = "p1"))
  expect_identical(class(tb), "data.frame")

  # Without them, columns without names cannot make a table: no code could
  # find, write or read them back.
  cases <- list(
    list(table = list(1L, 2L), error = "Not a table: element 1 has no name."),
    list(table = list(Estimate = 1:2, 3:4),
      error = "Not a table: element 2 has no name."),
    list(table = stats::setNames(list(1L, 2L), c("Estimate", NA)),
      error = "Not a table: element 2 has no name.")
  )
  for (case in cases) {
    tb <- case$table
    expect_error(quillotParFixedDf(tb), case$error, fixed = TRUE)
    expect_identical(tb, case$table)
  }
})

test_that("only the first of two columns with one name is normalised", {
  tb <- list(SE = 1:2, SE = 3:4, Estimate = c(TRUE, FALSE))
  attr(tb, "row.names") <- c("a", "b")
  quillotParFixedDf(tb)
  expect_identical(tb[[1]], c(a = 1, b = 2))
  expect_identical(tb[[2]], 3:4)
  expect_identical(tb[[3]], c(a = 1, b = 0))
})

test_that("a failing column leaves earlier columns converted and the rest as they were", {
  tb <- list(
    "CI Upper" = 1:2, "CI Lower" = c("1", "2"), "Back-transformed" = 1:2,
    "%RSE" = c(TRUE, FALSE), SE = 1:2, Estimate = 5:6, extra = 1:2
  )
  attr(tb, "row.names") <- c("a", "b")
  class(tb) <- c("fit_table", "data.frame")
  alias <- tb
  expect_identical(
    error_message(quillotParFixedDf(tb)),
    paste("Not compatible with requested type: [type=character;",
      "target=double]. Column \"CI Lower\" cannot become double;",
      "\"Estimate\", \"SE\", \"%RSE\" and \"Back-transformed\" were",
      "converted already.")
  )
  expect_identical(tb$Estimate, c(a = 5, b = 6))
  expect_identical(tb$SE, c(a = 1, b = 2))
  expect_identical(tb[["%RSE"]], c(1, 0))
  expect_identical(tb[["Back-transformed"]], c(1, 2))
  expect_identical(tb[["CI Lower"]], c("1", "2"))
  expect_identical(tb[["CI Upper"]], 1:2)
  expect_identical(tb$extra, 1:2)
  expect_identical(class(tb), c("fit_table", "data.frame"))
  expect_identical(alias, tb)
})

test_that("a failed conversion names the column and those converted before it", {
  lead <- "Not compatible with requested type: [type=character; target=double]."
  cases <- list(
    # Double columns other than "Estimate" and "SE" are left as they are: not
    # converted.
    list(make = function() {
      tb <- par_table()
      tb[["CI Lower"]] <- c("a", "b", "c")
      tb
    }, note = paste("Column \"CI Lower\" cannot become double; \"Estimate\",",
      "\"SE\" and \"%RSE\" were converted already.")),
    list(make = function() data.frame(Estimate = "a", SE = 1),
      note = "Column \"Estimate\" cannot become double; no other column was converted."),
    list(make = function() data.frame(SE = 1L, Estimate = 2, "%RSE" = "x",
      check.names = FALSE), note = paste("Column \"%RSE\" cannot become double;",
      "\"Estimate\" and \"SE\" were converted already.")),
    list(make = function() data.frame("%RSE" = 1L, "CI Upper" = "x",
      check.names = FALSE), note = paste("Column \"CI Upper\" cannot become",
      "double; \"%RSE\" was converted already."))
  )
  for (case in cases) {
    tb <- case$make()
    expect_identical(error_message(quillotParFixedDf(tb)),
      paste(lead, case$note), info = case$note)
  }
})

test_that("unsupported column types are refused with their type", {
  cases <- list(
    list(x = c("1", "2"), type = "character"),
    list(x = list(1, 2), type = "list"),
    list(x = NULL, type = "NULL"),
    list(x = expression(1, 2), type = "expression"),
    list(x = quote(f(x)), type = "language"),
    list(x = sum, type = "builtin"),
    list(x = globalenv(), type = "environment"),
    # bit64's 64-bit integers, as RSQLite and fread() read large ones: double
    # storage, but not double values.
    list(x = structure(c(1, 2), class = "integer64"), type = "integer64")
  )
  for (case in cases) {
    tb <- list(Estimate = 1:2, "BSV(SD)" = NULL)
    tb["BSV(SD)"] <- list(case$x)
    attr(tb, "row.names") <- c("a", "b")
    expect_identical(
      error_message(quillotParFixedDf(tb)),
      sprintf(paste(
        "Not compatible with requested type: [type=%s; target=double].",
        "Column \"BSV(SD)\" cannot become double; \"Estimate\" was converted",
        "already."), case$type
      ),
      info = case$type
    )
    expect_identical(tb$Estimate, c(a = 1, b = 2), info = case$type)
  }
})

test_that("a table with no rows is normalised too", {
  tb <- data.frame(Estimate = integer(0), SE = logical(0))
  quillotParFixedDf(tb)
  expect_identical(tb$Estimate, structure(numeric(0), names = character(0)))
  expect_identical(tb$SE, structure(numeric(0), names = character(0)))
  expect_identical(class(tb), "data.frame")
})

test_that("row names stay stored as they were, automatic ones included", {
  cases <- list(
    c(NA_integer_, -5L), c(NA_integer_, 5L), c(NA_integer_, -3L),
    c(NA_integer_, -2L), c(NA_integer_, -1L), c(NA_integer_, 0L),
    3:7, c(1L, 1L, 3L), sort(c(3L, 1L, 1L)), c(2L, 1L, 3L), 1:2,
    letters[1:4]
  )
  for (rows in cases) {
    for (flag in c(TRUE, FALSE)) {
      tb <- list(Estimate = c(1, 2))
      attr(tb, "row.names") <- rows
      before <- .row_names_info(tb, 0L)
      if (flag && length(attr(tb, "row.names")) > 2L) {
        expect_error(quillotParFixedDf(tb, flag), "'names' attribute")
      } else {
        quillotParFixedDf(tb, flag)
      }
      expect_identical(.row_names_info(tb, 0L), before,
        info = paste(deparse(rows), flag))
    }
  }
})

test_that("one-dimensional arrays lose their names when names are not wanted", {
  est <- tapply(c(1.01, 0.45), c("tcl", "tka"), sum)
  tb <- structure(list(Estimate = est, SE = c(0.08, 0.2)),
    row.names = c("tcl", "tka"), class = "data.frame")
  quillotParFixedDf(tb, FALSE)
  expect_null(names(tb$Estimate))
  want <- est
  names(want) <- NULL
  expect_identical(tb$Estimate, want)
  expect_identical(dim(tb$Estimate), 2L)

  # With names wanted they are the row names, in the array's dimnames.
  tb <- structure(list(Estimate = est), row.names = c("a", "b"),
    class = "data.frame")
  quillotParFixedDf(tb, TRUE)
  expect_identical(names(tb$Estimate), c("a", "b"))
  expect_identical(dimnames(tb$Estimate), list(c("a", "b")))
})

test_that("a shared one-dimensional array is copied only for a change", {
  est <- tapply(c(1.01, 0.45), c("tcl", "tka"), sum)
  tb <- structure(list(Estimate = est), row.names = c("tcl", "tka"),
    class = "data.frame")
  quillotParFixedDf(tb, FALSE)
  expect_identical(names(est), c("tcl", "tka"))
  expect_null(names(tb$Estimate))

  bare <- array(c(1.01, 0.45), 2L)
  tb <- structure(list(Estimate = bare), row.names = c("tcl", "tka"),
    class = "data.frame")
  before <- if (has_address()) address(tb$Estimate)
  quillotParFixedDf(tb, FALSE)
  expect_identical(tb$Estimate, array(c(1.01, 0.45), 2L))
  skip_if_no_address()
  expect_identical(address(tb$Estimate), before)
})
