test_that("a table read back from CSV is normalised", {
  path <- system.file("extdata", "theo_parfixed.csv", package = "quillot")
  tb <- read.csv(path, row.names = 1, check.names = FALSE)
  before <- vapply(tb, typeof, "")
  quillotParFixedDf(tb)
  after <- vapply(tb, typeof, "")
  summary_cols <- intersect(names(tb), known_columns)
  expect_true(all(after[summary_cols] == "double"))
  expect_true(any(before[summary_cols] != "double"))
  expect_identical(after[["Parameter"]], "character")
  expect_identical(names(tb$Estimate), row.names(tb))
  expect_identical(names(tb$SE), row.names(tb))
  expect_null(names(tb[["%RSE"]]))
  expect_identical(class(tb), "data.frame")
})

test_that("a tibble loses its classes and keeps its columns", {
  skip_if_not_installed("tibble")
  tb <- tibble::tibble(Parameter = c("tka", "tcl"), Estimate = 1:2, SE = c(0.1, 0.2))
  quillotParFixedDf(tb)
  expect_identical(class(tb), "data.frame")
  expect_identical(tb$Estimate, c(`1` = 1, `2` = 2))
  expect_identical(tb$Parameter, c("tka", "tcl"))
  expect_identical(.row_names_info(tb, 2L), 2L)
})

test_that("a data.table becomes a data frame by reference", {
  skip_if_not_installed("data.table")
  dt <- data.table::data.table(Estimate = 1:3, SE = c(0.1, 0.2, 0.3), "%RSE" = 5:7)
  alias <- dt
  quillotParFixedDf(dt, FALSE)
  expect_identical(class(alias), "data.frame")
  expect_identical(alias$Estimate, c(1, 2, 3))
  expect_identical(alias[["%RSE"]], c(5, 6, 7))
  expect_identical(data.table::address(alias), data.table::address(dt))
})

test_that("NULL gives an empty data frame without row names", {
  out <- quillotParFixedDf(NULL)
  expect_identical(out, structure(list(), class = "data.frame"))
  expect_null(attr(out, "row.names"))
})

test_that("objects that are not lists go through as.list() and stay as they were", {
  x <- c(Estimate = 1L, SE = 2L, n = 3L)
  out <- quillotParFixedDf(x, FALSE)
  expect_identical(out, structure(
    list(Estimate = 1, SE = 2, n = 3L), class = "data.frame"
  ))
  expect_identical(x, c(Estimate = 1L, SE = 2L, n = 3L))

  e <- new.env()
  e$Estimate <- 2L
  out <- quillotParFixedDf(e)
  expect_identical(out, structure(list(Estimate = 2), class = "data.frame"))
  expect_identical(e$Estimate, 2L)

  pl <- pairlist(Estimate = TRUE, SE = 1L)
  out <- quillotParFixedDf(pl, FALSE)
  expect_identical(out, structure(list(Estimate = 1, SE = 1), class = "data.frame"))
})

test_that("row names of an object that is not a list are used as well", {
  x <- structure(c(Estimate = 1L, SE = 2L), row.names = "p1")
  out <- quillotParFixedDf(x)
  expect_identical(out$Estimate, c(p1 = 1))
  expect_identical(out$SE, c(p1 = 2))
  expect_identical(attr(out, "row.names"), "p1")
  expect_identical(x, structure(c(Estimate = 1L, SE = 2L), row.names = "p1"))
})

test_that("an error in as.list() reaches the caller unchanged", {
  registerS3method("as.list", "quillot_broken", function(x, ...) {
    stop("cannot list this table")
  })
  x <- structure(1:2, class = "quillot_broken")
  cnd <- tryCatch(quillotParFixedDf(x), error = identity)
  expect_identical(conditionMessage(cnd), "cannot list this table")
  expect_s3_class(cnd, "simpleError")
  expect_identical(x, structure(1:2, class = "quillot_broken"))
})

test_that("symbols, calls and formulas are listed as values, never evaluated", {
  x <- data.frame(Estimate = 1:2, row.names = c("a", "b"))
  assign("quillot_global_table", x, envir = globalenv())
  on.exit(rm("quillot_global_table", envir = globalenv()))
  cases <- list(
    quote(quillot_global_table),
    quote(cat("this code ran\n")),
    quote(stop("this code ran")),
    Estimate ~ SE
  )
  for (table in cases) {
    info <- deparse(table)
    want <- as.list(table)
    attr(want, "class") <- "data.frame"
    expect_output(out <- quillotParFixedDf(table), NA, info = info)
    expect_identical(out, want, info = info)
  }
  expect_identical(get("quillot_global_table", envir = globalenv()), x)
})
