# Objects the caller hands over but does not own: data.table's .SD, lists
# that an as.list() method returns while something else holds them, and the
# copy the documentation recommends taking first.

test_that(".SD in grouped calls is normalised as a copy, with groups growing and shrinking", {
  skip_if_not_installed("data.table")
  sizes <- list(growing = c(2L, 5L, 9L), shrinking = c(9L, 5L, 2L, 1L))
  for (order in names(sizes)) {
    for (type in c("integer", "double")) {
      n <- sizes[[order]]
      est <- seq_len(sum(n))
      if (type == "double") est <- est + 0.5
      dt <- data.table::data.table(
        g = rep(seq_along(n), n), Estimate = est, SE = est / 10,
        "%RSE" = rev(seq_len(sum(n))), check.names = FALSE
      )
      pristine <- data.table::copy(dt)
      # Each group's result is kept beyond its group: it must not change
      # when data.table refills .SD for the next one.
      kept <- new.env()
      ans <- dt_eval(dt[, {
        kept[[as.character(.GRP)]] <- quillotParFixedDf(.SD)
      }, by = g], dt = dt, kept = kept)
      info <- paste(order, type)
      expect_identical(dt, pristine, info = info)
      expect_identical(ans$Estimate, as.double(est), info = info)
      expect_identical(ans[["%RSE"]], as.double(rev(seq_len(sum(n)))), info = info)
      first <- cumsum(c(0L, n))
      for (i in seq_along(n)) {
        rows <- first[i] + seq_len(n[i])
        ids <- as.character(seq_len(n[i]))
        want <- structure(
          list(
            Estimate = setNames(as.double(est[rows]), ids),
            SE = setNames(est[rows] / 10, ids),
            "%RSE" = as.double(rev(seq_len(sum(n)))[rows])
          ),
          row.names = seq_len(n[i]), class = "data.frame"
        )
        got <- kept[[as.character(i)]]
        attr(got, ".internal.selfref") <- NULL
        expect_identical(got, want, info = paste(info, "group", i))
      }
    }
  }
})

test_that("a large group after a small one neither crashes nor corrupts", {
  skip_if_not_installed("data.table")
  n <- 1e5
  fits <- data.table::data.table(
    model = rep(c("m1", "m2"), c(1, n)), Estimate = seq_len(n + 1)
  )
  out <- dt_eval(fits[, {
    tb <- quillotParFixedDf(.SD)
    list(rows = .N, type = typeof(tb$Estimate), last = tb$Estimate[.N])
  }, by = model], fits = fits)
  expect_identical(out$rows, c(1L, as.integer(n)))
  expect_identical(out$type, c("double", "double"))
  expect_identical(out$last, c(1, n + 1))
  expect_identical(fits$Estimate, seq_len(n + 1))
})

test_that("the copy of .SD is an ordinary, unlocked data frame; .SD without groups is not changed", {
  skip_if_not_installed("data.table")
  dt <- data.table::data.table(Estimate = 1:3, SE = c(0.1, 0.2, 0.3))
  res <- dt_eval(dt[, quillotParFixedDf(.SD, FALSE)], dt = dt)
  expect_identical(dt$Estimate, 1:3)
  expect_identical(class(dt), c("data.table", "data.frame"))
  expect_identical(class(res), "data.frame")
  expect_null(attr(res, ".data.table.locked"))
  expect_identical(res$Estimate, c(1, 2, 3))

  # data.table's own by-reference functions accept the result, where `:=`
  # refuses a table locked as .SD is. What they return is looked at: whether
  # they change `res` itself or bind a new object differs between
  # data.table's versions.
  res <- data.table::setDT(res)
  out <- dt_eval(res[, extra := Estimate * 2], res = res)
  expect_identical(out$extra, c(2, 4, 6))
})

test_that("a list that as.list() returns while something else holds it is not changed", {
  held_table <- function() {
    data.frame(
      Estimate = c(0.45, 1.01), SE = c(0.2, 0.08), "%RSE" = c(44L, 8L),
      row.names = c("tka", "tcl"), check.names = FALSE
    )
  }
  registerS3method("as.list", "quillot_env_fit", function(x, ...) x$parTable)
  registerS3method("as.list", "quillot_attr_fit", function(x, ...) attr(x, "tab"))
  methods::setClass("quillotS4Fit", representation(tab = "data.frame"),
    where = globalenv())
  on.exit(methods::removeClass("quillotS4Fit", where = globalenv()))
  registerS3method("as.list", "quillotS4Fit", function(x, ...) x@tab)

  env_fit <- structure(new.env(), class = "quillot_env_fit")
  env_fit$parTable <- held_table()
  holders <- list(
    environment = list(fit = env_fit, held = function(x) x$parTable),
    attribute = list(
      fit = structure(1L, class = "quillot_attr_fit", tab = held_table()),
      held = function(x) attr(x, "tab")
    ),
    S4 = list(
      fit = methods::new("quillotS4Fit", tab = held_table()),
      held = function(x) x@tab
    )
  )
  # The fits have no row names of their own: the result keeps the table's.
  want <- structure(
    list(Estimate = c(tka = 0.45, tcl = 1.01), SE = c(tka = 0.2, tcl = 0.08),
      "%RSE" = c(44, 8)),
    row.names = c("tka", "tcl"), class = "data.frame"
  )
  for (kind in names(holders)) {
    h <- holders[[kind]]
    out <- quillotParFixedDf(h$fit)
    expect_identical(h$held(h$fit), held_table(), info = kind)
    expect_identical(out, want, info = kind)
  }
})

test_that("a fresh list from as.list() is used without a copy", {
  traced <- capabilities("profmem")
  registerS3method("as.list", "quillot_fresh_fit", function(x, ...) {
    tb <- list(Estimate = c(1, 2), SE = c(0.1, 0.2))
    if (traced) tracemem(tb)
    tb
  })
  fit <- structure(1:2, class = "quillot_fresh_fit", row.names = c("a", "b"))
  copies <- utils::capture.output(out <- quillotParFixedDf(fit))
  if (traced) untracemem(out)
  expect_identical(
    unclass(out),
    structure(
      list(Estimate = c(a = 1, b = 2), SE = c(a = 0.1, b = 0.2)),
      row.names = c("a", "b")
    )
  )
  # A copy of a traced list is reported on the console.
  skip_if_no_tracemem()
  expect_identical(copies, character())
})

test_that("the copy the documentation recommends is not changed by the call", {
  path <- system.file("extdata", "theo_parfixed.csv", package = "quillot")
  # Fewer rows than columns, as in most parameter tables: tb[seq_along(tb)]
  # would select rows of a data.table.
  read <- function() read.csv(path, row.names = 1, check.names = FALSE)[1:4, ]
  makers <- list(
    data.frame = read,
    tibble = function() {
      skip_if_not_installed("tibble")
      tibble::as_tibble(read(), rownames = "Parameter")
    },
    data.table = function() {
      skip_if_not_installed("data.table")
      data.table::as.data.table(read(), keep.rownames = "Parameter")
    }
  )
  for (kind in names(makers)) {
    tb <- makers[[kind]]()
    before <- makers[[kind]]()
    # As a user's code runs it: data.table's `[` is its own only there.
    keep <- dt_eval(tb[seq_len(nrow(tb)), , drop = FALSE], tb = tb)
    quillotParFixedDf(tb)
    expect_identical(visible(keep), visible(before), info = kind)
    expect_false(identical(visible(tb), visible(before)), info = kind)
  }

  # An unshared double column is named in place in `tb`; the copy still
  # sees the column without names.
  tb <- unshared_table()
  class(tb) <- "data.frame"
  keep <- tb[seq_len(nrow(tb)), , drop = FALSE]
  quillotParFixedDf(tb)
  expect_null(names(keep$Estimate))
  expect_identical(names(tb$Estimate), c("tka", "tcl"))
})
