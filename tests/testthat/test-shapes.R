# What is a table: lists without row names, matrices and other things users
# pass by mistake.

test_that("a list without row names has the rows and row names data.frame() gives it", {
  fit <- lm(dist ~ speed, cars)
  cases <- list(
    coefficients = function() {
      list(Estimate = coef(fit), SE = sqrt(diag(vcov(fit))))
    },
    matrix_column = function() {
      list(Estimate = c(0.45, 1.01),
        CI = cbind(lower = c(0.3, 0.8), upper = c(0.6, 1.2)))
    },
    matrix_row_names = function() {
      list(Estimate = 1:2,
        CI = matrix(1:4, 2, dimnames = list(c("tka", "tcl"), NULL)))
    },
    data_frame_column = function() {
      list(fit = data.frame(x = 1:2, row.names = c("p", "q")), Estimate = 3:4)
    },
    automatic_data_frame_column = function() {
      list(fit = data.frame(x = 1:2), Estimate = c(ka = 0.5, cl = 1))
    },
    second_column_named = function() list(Estimate = 1:2, SE = c(ka = 1, cl = 2)),
    duplicated_names = function() {
      list(Estimate = c(ka = 1L, ka = 2L), SE = c(x = 1, y = 2))
    },
    blank_names = function() {
      list(Estimate = c(1, 2), SE = stats::setNames(c(1, 2), c("a", "")))
    },
    all_blank_names = function() list(Estimate = stats::setNames(1:2, c("", ""))),
    one_dim_array = function() {
      list(Estimate = array(c(0.5, 1), 2L, list(c("ka", "cl"))), SE = 1:2)
    },
    list_column = function() list(Estimate = 1:2, fits = I(list(m1 = 1, m2 = 2))),
    no_names = function() list(Estimate = 1:3, SE = c(0.1, 0.2, 0.3))
  )
  for (name in names(cases)) {
    want <- do.call(data.frame, c(cases[[name]](), check.names = FALSE))
    tb <- cases[[name]]()
    quillotParFixedDf(tb)
    expect_identical(.row_names_info(tb, 0L), .row_names_info(want, 0L),
      info = name)
    expect_identical(nrow(tb), nrow(want), info = name)
    expect_identical(names(tb$Estimate), row.names(want), info = name)
  }
})

test_that("lists of tables and lists that cannot be tables are refused untouched", {
  pt <- data.frame(Parameter = c("ka", "cl", "ka", "cl"),
    Estimate = c(0.4, 1, 0.5, 1.1), SE = 0.1)
  cases <- list(
    list(make = function() split(pt, c("m1", "m1", "m2", "m2")),
      error = "Not a table: it is a list of tables; normalise each table on its own."),
    list(make = function() list(m1 = pt),
      error = "Not a table: it is a list of tables; normalise each table on its own."),
    list(make = function() {
      list(when = as.POSIXlt(c("2024-01-01", "2024-01-02"), tz = "UTC"))
    }, error = paste("Not a table: element \"when\" is a POSIXlt date-time;",
      "convert it with as.POSIXct() first.")),
    list(make = function() list(Estimate = 1, f = mean),
      error = paste("Not a table: element \"f\" is of type closure, which",
        "cannot be a column.")),
    list(make = function() list(Estimate = 1:2, NULL),
      error = paste("Not a table: element 2 is of type NULL, which cannot",
        "be a column.")),
    list(make = function() list(Estimate = 1, env = globalenv()),
      error = paste("Not a table: element \"env\" is of type environment,",
        "which cannot be a column.")),
    list(make = function() list(Estimate = 1, model = quote(y ~ x)),
      error = paste("Not a table: element \"model\" is of type language,",
        "which cannot be a column.")),
    list(make = function() list(Estimate = 1:3, SE = cbind(1:2, 3:4)),
      error = paste("Not a table: it has no row names and its elements",
        "differ in length (3 and 2); build a model fit's table with",
        "quillotTable(fit).")),
    # A matrix or array under a known name, found before the columns
    # before it are converted: its names would be padded with NA.
    list(make = function() {
      tb <- data.frame(Estimate = 1:3, SE = c(0.1, 0.2, 0.3),
        row.names = c("ka", "cl", "v"))
      tb$Estimate <- matrix(1:6, 3)
      tb
    }, error = paste("Not a table: column \"Estimate\" is a matrix, not one",
      "value per row; give it one of its columns.")),
    list(make = function() {
      structure(list(Estimate = 1:2, "CI Lower" = matrix(1:2, 2)),
        row.names = c("ka", "cl"), class = "data.frame")
    }, error = paste("Not a table: column \"CI Lower\" is a matrix, not one",
      "value per row; give it one of its columns.")),
    list(make = function() {
      list(Estimate = 1:2, "BSV(SD)" = array(1:8, c(2, 2, 2)))
    }, error = paste("Not a table: column \"BSV(SD)\" is an array, not one",
      "value per row; give it one of its columns."))
  )
  for (case in cases) {
    tb <- case$make()
    expect_error(quillotParFixedDf(tb), case$error, fixed = TRUE,
      info = case$error)
    expect_identical(tb, case$make(), info = case$error)
  }
  # A table with row names is not recounted: data frame columns stay.
  tb <- structure(list(Estimate = 1:2, fit = data.frame(x = 1:3)),
    row.names = c("ka", "cl"))
  expect_identical(quillotParFixedDf(tb)$Estimate, c(ka = 1, cl = 2))
})

test_that("more rows than a data frame can hold are refused, not wrapped around", {
  skip_if(.Machine$sizeof.pointer < 8, "long vectors need a 64-bit R")
  # A compact sequence: its 2^32 + 3 elements are never stored.
  x <- list(x = 1:(2^32 + 3))
  expect_error(quillotParFixedDf(x, FALSE),
    "Not a table: it has more rows than a data frame can hold (4294967299).",
    fixed = TRUE)
  expect_null(attributes(x)[["class"]])
  expect_null(attr(x, "row.names"))
})

test_that("a matrix, an array or a bare vector is refused, not scattered into cells", {
  fit <- lm(dist ~ speed, cars)
  convert <- "convert it with as.data.frame() first."
  cases <- list(
    coefficients = list(table = coef(summary(fit)),
      error = paste("Not a table: it is a matrix;", convert)),
    list_matrix = list(table = matrix(list(1, 2, 3, 4), 2),
      error = paste("Not a table: it is a matrix;", convert)),
    array = list(table = array(1:8, c(2, 2, 2)),
      error = paste("Not a table: it is an array;", convert)),
    table = list(table = table(c("a", "b", "a")),
      error = paste("Not a table: it is an array;", convert)),
    number = list(table = 3,
      error = paste("Not a table: as.list() gives it elements without names;",
        convert)),
    partly_named = list(table = c(Estimate = 1, 2),
      error = paste("Not a table: as.list() gives it elements without names;",
        convert))
  )
  for (name in names(cases)) {
    table <- cases[[name]]$table
    before <- table
    expect_error(quillotParFixedDf(table), cases[[name]]$error, fixed = TRUE,
      info = name)
    expect_identical(table, before, info = name)
  }
  # Converted first, the matrix is a table.
  out <- quillotParFixedDf(as.data.frame(coef(summary(fit))))
  expect_identical(out$Estimate, coef(fit))
})

test_that("a POSIXlt passed as the table is refused and left as it was", {
  x <- as.POSIXlt(c("2024-01-01", "2024-01-02"), tz = "UTC")
  y <- x
  expect_error(quillotParFixedDf(x), "Not a table: it is a POSIXlt date-time.",
    fixed = TRUE)
  expect_identical(class(y), c("POSIXlt", "POSIXt"))
  expect_identical(x, y)
})

test_that("row names of an object that is not a list must fit its columns", {
  cases <- list(
    list(table = structure(c(Estimate = 1L, SE = 2L), row.names = c("a", "b")),
      error = "Not a table: it has 2 row names, but element \"Estimate\" has 1 rows."),
    list(table = structure(c(Estimate = 1L), row.names = character()),
      error = "Not a table: it has 0 row names, but element \"Estimate\" has 1 rows.")
  )
  for (case in cases) {
    table <- case$table
    expect_error(quillotParFixedDf(table), case$error, fixed = TRUE)
    expect_identical(table, case$table)
  }
  # An S4 object whose row names do not fit what as.list() makes of it.
  setClass("quillot_rows", representation(row.names = "character",
    est = "numeric"), where = globalenv())
  on.exit(removeClass("quillot_rows", where = globalenv()))
  registerS3method("as.list", "quillot_rows", function(x, ...) {
    list(Estimate = x@est)
  })
  expect_error(
    quillotParFixedDf(new("quillot_rows", row.names = c("p", "q", "r"),
      est = c(1, 2))),
    "Not a table: it has 3 row names, but element \"Estimate\" has 2 rows.",
    fixed = TRUE
  )
  good <- quillotParFixedDf(new("quillot_rows", row.names = c("p", "q"),
    est = c(1, 2)))
  expect_identical(good$Estimate, c(p = 1, q = 2))
})

test_that("an S4 list, as the table or from an as.list() method, comes back as a plain copy", {
  setClass("quillot_list", contains = "list", where = globalenv())
  on.exit(removeClass("quillot_list", where = globalenv()))
  s4 <- function() new("quillot_list", list(Estimate = 1:2, SE = c(0.1, 0.2)))
  registerS3method("as.list", "quillot_s4fit", function(x, ...) s4())
  cases <- list(
    "the table" = s4,
    "as.list()" = function() structure(1, class = "quillot_s4fit")
  )
  for (case in names(cases)) {
    x <- cases[[case]]()
    before <- x
    out <- quillotParFixedDf(x)
    expect_false(isS4(out), label = case)
    expect_identical(class(out), "data.frame", label = case)
    expect_identical(out$Estimate, c(`1` = 1, `2` = 2), label = case)
    out$extra <- c("a", "b")
    expect_identical(dim(out), c(2L, 3L), label = case)
    expect_identical(x, before, label = case)
  }
})

test_that("element names in messages are in R's encoding", {
  l <- list(1, sum)
  names(l) <- c("a", iconv("Sch\u00e4tzung", "UTF-8", "latin1"))
  message <- error_message(quillotParFixedDf(l))
  expect_true(validUTF8(message) || !l10n_info()[["UTF-8"]])
  skip_if_not(l10n_info()[["UTF-8"]], "the session is not in a UTF-8 locale")
  expect_identical(message, paste("Not a table: element \"Sch\u00e4tzung\"",
    "is of type builtin, which cannot be a column."))
  # A name marked as bytes, which R will not translate, is named as R prints
  # it: escaped, so that the message is valid text.
  name <- rawToChar(as.raw(c(0x63, 0x61, 0x66, 0xe9)))
  Encoding(name) <- "bytes"
  l <- list(Estimate = 1, x = NULL)
  names(l)[2] <- name
  message <- error_message(quillotParFixedDf(l))
  expect_identical(message, paste("Not a table: element \"caf\\xe9\" is of",
    "type NULL, which cannot be a column."))
  expect_true(validUTF8(message))
  # The same for a class marked as bytes.
  fit <- structure(list(1), class = name)
  expect_identical(error_message(quillotParFixedDf(list(fit = fit))), paste(
    "Not a table: element \"fit\" is of class \"caf\\xe9\", which cannot be",
    "a column; build a model fit's table with quillotTable(fit)."))
})

test_that("rows made for a list are named only where an estimate column needs it", {
  # 2^26 rows of a compact sequence: naming them would take 256 MB for the
  # sequence alone.
  x <- list(x = seq_len(2^26))
  invisible(gc(reset = TRUE))
  before <- gc()[, "max used"]
  quillotParFixedDf(x)
  used_mb <- (gc()[, "max used"] - before)[["Vcells"]] * 8 / 2^20
  expect_lt(used_mb, 16)
  expect_identical(.row_names_info(x, 0L), c(NA, -67108864L))
})
