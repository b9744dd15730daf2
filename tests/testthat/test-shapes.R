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
        "differ in length (3 and 2)."))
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
