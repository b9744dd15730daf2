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

test_that("NULL gives an empty data frame with no rows", {
  out <- quillotParFixedDf(NULL)
  expect_identical(out, structure(list(), row.names = integer(0),
    class = "data.frame"))
  expect_identical(dim(out), c(0L, 0L))
})

test_that("objects that are not lists go through as.list() and stay as they were", {
  # as.list() gives no row names here: the result has automatic ones.
  x <- c(Estimate = 1L, SE = 2L, n = 3L)
  out <- quillotParFixedDf(x, FALSE)
  expect_identical(out, structure(
    list(Estimate = 1, SE = 2, n = 3L), row.names = c(NA, -1L),
    class = "data.frame"
  ))
  expect_identical(x, c(Estimate = 1L, SE = 2L, n = 3L))

  e <- new.env()
  e$Estimate <- 2:3
  out <- quillotParFixedDf(e)
  expect_identical(out, structure(list(Estimate = c(`1` = 2, `2` = 3)),
    row.names = c(NA, -2L), class = "data.frame"))
  expect_identical(e$Estimate, 2:3)

  pl <- pairlist(Estimate = TRUE, SE = 1L)
  out <- quillotParFixedDf(pl, FALSE)
  expect_identical(out, structure(list(Estimate = 1, SE = 1),
    row.names = c(NA, -1L), class = "data.frame"))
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

test_that("symbols, calls and formulas are refused as values, never evaluated", {
  x <- data.frame(Estimate = 1:2, row.names = c("a", "b"))
  assign("quillot_global_table", x, envir = globalenv())
  on.exit(rm("quillot_global_table", envir = globalenv()))
  cases <- list(
    quote(quillot_global_table),
    quote(cat("this code ran\n")),
    quote(stop("this code ran")),
    Estimate ~ SE,
    as.call(list(as.name("list"), Estimate = 1:2))
  )
  for (table in cases) {
    info <- deparse(table)
    expect_output(
      expect_error(quillotParFixedDf(table), paste("Not a table: as.list()",
        "gives it elements without names; convert it with as.data.frame()",
        "first."), fixed = TRUE, info = info),
      NA, info = info
    )
  }
  expect_identical(get("quillot_global_table", envir = globalenv()), x)
})

test_that("a table without row names keeps its rows", {
  # A fit that keeps its table in an environment: the table's row names.
  registerS3method("as.list", "quillot_envfit", function(x, ...) x$parTable)
  fit <- structure(new.env(), class = "quillot_envfit")
  fit$parTable <- data.frame(Estimate = c(0.45, 1.01), SE = c(0.2, 0.08),
    row.names = c("tka", "tcl"))
  out <- quillotParFixedDf(fit)
  expect_identical(dim(out), c(2L, 2L))
  expect_identical(row.names(out), c("tka", "tcl"))
  expect_identical(out$Estimate, c(tka = 0.45, tcl = 1.01))
  expect_identical(fit$parTable$Estimate, c(0.45, 1.01))

  # A plain list: automatic row names, stored as data.frame() stores them.
  cases <- list(
    list(flag = TRUE, names = c("1", "2")),
    list(flag = FALSE, names = NULL)
  )
  for (case in cases) {
    tb <- list(Estimate = 1:2, SE = c(0.1, 0.2), Parameter = c("ka", "cl"))
    out <- quillotParFixedDf(tb, case$flag)
    expect_identical(dim(out), c(2L, 3L))
    expect_identical(.row_names_info(out, 0L), c(NA, -2L))
    expect_identical(names(out$Estimate), case$names)
    expect_identical(names(out$SE), case$names)
    expect_identical(utils::capture.output(write.csv(out, row.names = FALSE)),
      c("\"Estimate\",\"SE\",\"Parameter\"", "1,0.1,\"ka\"", "2,0.2,\"cl\""))
  }
  expect_identical(
    .row_names_info(quillotParFixedDf(list(Estimate = integer(0))), 0L),
    integer(0)
  )
})

test_that("lists whose elements differ in length are refused untouched", {
  cases <- list(
    list(x = list(Estimate = 1:2, SE = c(0.1, 0.2, 0.3)), lengths = "2 and 3"),
    list(x = list(Estimate = 1:3, SE = 1:3, note = "fit"), lengths = "3 and 1"),
    list(x = structure(list(Estimate = 1L, coef = 1:4), class = "myfit"),
      lengths = "1 and 4")
  )
  for (case in cases) {
    tb <- case$x
    before <- case$x
    expect_identical(
      error_message(quillotParFixedDf(tb)),
      sprintf(paste("Not a table: it has no row names and its elements",
        "differ in length (%s); build a model fit's table with",
        "quillotTable(fit)."), case$lengths)
    )
    expect_identical(tb, before)
  }
  # With row names it is a table, as ragged as it may be.
  tb <- structure(list(Estimate = 1:2, SE = 1L), row.names = c("a", "b"))
  expect_identical(quillotParFixedDf(tb, FALSE)$SE, 1)
})

test_that("a model fit passed by mistake is refused and keeps working", {
  d <- data.frame(x = 1:8, y = c(2.1, 3.9, 6.2, 8.1, 9.8, 12.2, 13.8, 16.1))
  build <- "build a model fit's table with quillotTable(fit)."
  ragged <- paste("Not a table: it has no row names and its elements differ",
    "in length (2 and 8);", build)
  classed <- function(element, class) {
    sprintf("Not a table: element \"%s\" is of class \"%s\", which cannot be a column; %s",
      element, class, build)
  }
  cases <- list(
    lm = list(fit = lm(y ~ x, d), error = ragged),
    glm = list(fit = glm(y ~ x, gaussian(), d), error = ragged),
    nls = list(fit = nls(y ~ a * x, d, start = list(a = 1)),
      error = classed("m", "nlsModel"))
  )
  if (requireNamespace("nlme", quietly = TRUE)) {
    cases$gls <- list(fit = nlme::gls(y ~ x, d),
      error = classed("modelStruct", "glsStruct"))
  }
  for (kind in names(cases)) {
    fit <- cases[[kind]]$fit
    keep <- fit
    expect_identical(error_message(quillotParFixedDf(fit)),
      cases[[kind]]$error, info = kind)
    expect_identical(class(fit), class(keep), info = kind)
    expect_null(attr(fit, "row.names"), info = kind)
    expect_identical(coef(fit), coef(keep), info = kind)
    expect_identical(predict(fit, data.frame(x = 9)),
      predict(keep, data.frame(x = 9)), info = kind)
  }
})

test_that("a list of model fits is refused untouched, naming the first fit", {
  d <- data.frame(x = 1:8, y = c(2.1, 3.9, 6.2, 8.1, 9.8, 12.2, 13.8, 16.1))
  build <- "build a model fit's table with quillotTable(fit)."
  cases <- list(
    lm = list(fits = function() {
      list(m1 = lm(dist ~ speed, cars), m2 = lm(dist ~ poly(speed, 2), cars))
    }, element = "m1", class = "lm"),
    glm = list(fits = function() {
      list(gamma = glm(y ~ x, Gamma(), d), gauss = glm(y ~ x, gaussian(), d))
    }, element = "gamma", class = "glm"),
    nls = list(fits = function() {
      list(a = nls(y ~ a * x, d, start = list(a = 1)),
        ab = nls(y ~ a * x + b, d, start = list(a = 1, b = 0)))
    }, element = "a", class = "nls"),
    # Unnamed fits: named by position.
    unnamed = list(fits = function() list(lm(y ~ x, d), lm(y ~ 1, d)),
      element = "1", class = "lm"),
    # A fit beside columns.
    mixed = list(fits = function() list(Estimate = 1:12, fit = lm(y ~ x, d)),
      element = "fit", class = "lm")
  )
  # S4 fits, which are not lists (lme4's: in the next test).
  if (requireNamespace("stats4", quietly = TRUE)) {
    cases$mle <- list(fits = function() {
      nll <- function(mu = 1) -sum(stats::dnorm(d$y, mu, 1, log = TRUE))
      list(Estimate = 1:2, fit = stats4::mle(nll, method = "BFGS"))
    }, element = "fit", class = "mle")
  }
  if (requireNamespace("nlme", quietly = TRUE)) {
    cases$lme <- list(fits = function() {
      list(all = nlme::lme(distance ~ age, nlme::Orthodont, random = ~ 1 | Subject),
        no_age = nlme::lme(distance ~ 1, nlme::Orthodont, random = ~ 1 | Subject))
    }, element = "all", class = "lme")
  }
  for (kind in names(cases)) {
    fits <- cases[[kind]]$fits()
    keep <- cases[[kind]]$fits()
    label <- if (grepl("^[0-9]+$", cases[[kind]]$element)) {
      cases[[kind]]$element
    } else {
      sprintf("\"%s\"", cases[[kind]]$element)
    }
    expect_identical(error_message(quillotParFixedDf(fits)), sprintf(paste(
      "Not a table: element %s is of class \"%s\", which cannot be a column;",
      "%s"), label, cases[[kind]]$class, build), info = kind)
    expect_identical(class(fits), "list", info = kind)
    expect_null(attr(fits, "row.names"), info = kind)
    expect_identical(names(fits), names(keep), info = kind)
    expect_identical(lapply(fits, class), lapply(keep, class), info = kind)
    expect_identical(lengths(fits), lengths(keep), info = kind)
  }
  # Lists that data.frame() takes stay tables: a data frame column, I()'s
  # list column.
  tb <- list(Estimate = 1:2, fits = I(list(lm(y ~ x, d), lm(y ~ 1, d))),
    ci = data.frame(lower = 0:1))
  quillotParFixedDf(tb)
  expect_identical(class(tb), "data.frame")
  expect_identical(tb$Estimate, c(`1` = 1, `2` = 2))
  # Versions are lists of a class of their own that data.frame() takes as a
  # column (as.data.frame() has a method for them): a table, not a fit.
  versions <- list(
    numeric = numeric_version(c("1.0", "2.1")),
    package = package_version(c("3.1.2", "0.9"))
  )
  for (kind in names(versions)) {
    tb <- list(Estimate = 1:2, version = versions[[kind]])
    out <- quillotParFixedDf(tb)
    expect_identical(class(out), "data.frame", info = kind)
    expect_identical(out$version, versions[[kind]], info = kind)
    expect_identical(out$Estimate, c(`1` = 1, `2` = 2), info = kind)
    expect_identical(nrow(out), nrow(data.frame(versions[[kind]])), info = kind)
  }
})

test_that("lme4 fits, in a list or alone, are refused untouched", {
  # Loading lme4 under valgrind takes some 20 s, and the routine meets its
  # fits as it meets stats4's mle() fit: an S4 object that is not a vector.
  # tools/valgrind.sh sets QUILLOT_VALGRIND.
  skip_if(identical(Sys.getenv("QUILLOT_VALGRIND"), "true"),
    "lme4 is not loaded under valgrind (the S4 fit of stats4's mle() takes the same path)")
  skip_if_not_installed("lme4")
  fits <- function() {
    list(days = lme4::lmer(Reaction ~ Days + (1 | Subject), lme4::sleepstudy),
      none = lme4::lmer(Reaction ~ 1 + (1 | Subject), lme4::sleepstudy))
  }
  x <- fits()
  keep <- fits()
  expect_identical(error_message(quillotParFixedDf(x)), paste(
    "Not a table: element \"days\" is of class \"lmerMod\", which cannot be a",
    "column; build a model fit's table with quillotTable(fit)."))
  expect_identical(class(x), "list")
  expect_null(attr(x, "row.names"))
  expect_identical(names(x), names(keep))
  expect_identical(lapply(x, class), lapply(keep, class))
  expect_identical(lapply(x, lme4::fixef), lapply(keep, lme4::fixef))

  fit <- x$days
  cnd <- tryCatch(quillotParFixedDf(fit), error = identity)
  expect_identical(conditionMessage(cnd), paste(
    "Not a table: it is of class \"lmerMod\", which has no columns; build a",
    "model fit's table with quillotTable(fit)."))
  expect_identical(conditionCall(cnd), quote(quillotParFixedDf(fit)))
  expect_identical(lme4::fixef(fit), lme4::fixef(keep$days))
  expect_identical(lme4::VarCorr(fit), lme4::VarCorr(keep$days))
})

test_that("an S4 object that is not a vector is a table only through an as.list() method", {
  d <- data.frame(x = 1:8, y = c(2.1, 3.9, 6.2, 8.1, 9.8, 12.2, 13.8, 16.1))
  build <- "build a model fit's table with quillotTable(fit)."
  refused <- function(class) {
    sprintf("Not a table: it is of class \"%s\", which has no columns; %s",
      class, build)
  }
  setClass("quillotModel", representation(coef = "numeric"), where = globalenv())
  setClass("quillotListed", representation(coef = "numeric"),
    where = globalenv())
  setClass("quillotEnvironment", contains = "environment", where = globalenv())
  on.exit({
    for (class in c("quillotModel", "quillotListed", "quillotEnvironment")) {
      removeClass(class, where = globalenv())
    }
  })
  registerS3method("as.list", "quillotListed", function(x, ...) {
    list(Estimate = x@coef)
  })
  cases <- list(
    # Model fits: no as.list() method, whose default fails on them.
    model = list(make = function() new("quillotModel", coef = c(ka = 1, cl = 2)),
      error = refused("quillotModel"), state = identity),
    # With a method of their own they are listed by it (see also
    # test-ownership.R), as an S4 environment is as an environment.
    listed = list(make = function() new("quillotListed", coef = c(ka = 1, cl = 2)),
      estimate = c(ka = 1, cl = 2), state = identity),
    environment = list(make = function() {
      e <- new("quillotEnvironment")
      assign("Estimate", 1:2, envir = e)
      e
    }, estimate = c(`1` = 1, `2` = 2), state = as.list.environment)
  )
  if (requireNamespace("stats4", quietly = TRUE)) {
    cases$mle <- list(make = function() {
      nll <- function(mu = 1) -sum(stats::dnorm(d$y, mu, 1, log = TRUE))
      stats4::mle(nll, method = "BFGS")
    }, error = refused("mle"), state = function(x) {
      list(stats4::coef(x), stats4::vcov(x))
    })
  }
  for (kind in names(cases)) {
    case <- cases[[kind]]
    fit <- case$make()
    keep <- case$make()
    cnd <- tryCatch(quillotParFixedDf(fit), error = identity)
    if (is.null(case$error)) {
      expect_identical(class(cnd), "data.frame", info = kind)
      expect_identical(cnd$Estimate, case$estimate, info = kind)
    } else {
      expect_identical(conditionMessage(cnd), case$error, info = kind)
      expect_identical(conditionCall(cnd), quote(quillotParFixedDf(fit)),
        info = kind)
      # A list holding it is refused for it, in the same words.
      expect_identical(error_message(quillotParFixedDf(list(m1 = fit))),
        sprintf("Not a table: element \"m1\" is of class \"%s\", which cannot be a column; %s",
          class(fit), build), info = kind)
    }
    expect_identical(class(fit), class(keep), info = kind)
    expect_identical(case$state(fit), case$state(keep), info = kind)
  }
})

test_that("base R's as.list() is used, whatever the workspace calls so", {
  assign("as.list", function(x, ...) list(Estimate = 99L), globalenv())
  on.exit(rm("as.list", envir = globalenv()))
  e <- new.env()
  e$Estimate <- 1L
  expect_identical(unname(quillotParFixedDf(e)$Estimate), 1)

  # Methods defined in the workspace are still found.
  assign("as.list.quillot_ws_fit", function(x, ...) {
    list(Estimate = 5L, SE = 1L)
  }, globalenv())
  on.exit(rm("as.list.quillot_ws_fit", envir = globalenv()), add = TRUE)
  out <- quillotParFixedDf(structure(1, class = "quillot_ws_fit"), FALSE)
  expect_identical(out$Estimate, 5)

  # A method defined only inside a function is not found, as the help page
  # says: as.list() is called as from the top level.
  local({
    as.list.quillot_local_fit <- function(x, ...) list(Estimate = 6L)
    expect_error(
      quillotParFixedDf(structure(1, class = "quillot_local_fit")),
      paste("Not a table: as.list() gives it elements without names;",
        "convert it with as.data.frame() first."),
      fixed = TRUE
    )
  })
})

test_that("a malformed .Random.seed stops the call before anything changes", {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (had_seed) get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", saved, envir = globalenv())
    else rm(".Random.seed", envir = globalenv()))
  # Mersenne-Twister with two of its 625 numbers.
  assign(".Random.seed", c(10403L, 1L), envir = globalenv())
  tb <- data.frame(Estimate = 1:2, SE = 3:4)
  expect_error(quillotParFixedDf(tb), "'.Random.seed' has wrong length",
    fixed = TRUE)
  expect_identical(tb, data.frame(Estimate = 1:2, SE = 3:4))
})

test_that("automatic row names stay automatic", {
  path <- tempfile(fileext = ".csv")
  on.exit(unlink(path))
  write.csv(data.frame(Estimate = 1:3, SE = c(0.1, 0.2, 0.3)), path,
    row.names = FALSE)
  tables <- list(
    data.frame = function() data.frame(Estimate = 1:3, SE = c(0.1, 0.2, 0.3)),
    read.csv = function() read.csv(path)
  )
  if (requireNamespace("tibble", quietly = TRUE)) {
    tables$tibble <- function() tibble::tibble(Estimate = 1:3, SE = 1:3 / 10)
  }
  if (requireNamespace("data.table", quietly = TRUE)) {
    tables$data.table <- function() data.table::data.table(Estimate = 1:3)
  }
  for (kind in names(tables)) {
    for (flag in c(TRUE, FALSE)) {
      tb <- tables[[kind]]()
      expect_identical(.row_names_info(tb, 0L), c(NA, -3L), info = kind)
      quillotParFixedDf(tb, flag)
      expect_identical(.row_names_info(tb, 0L), c(NA, -3L), info = kind)
      expect_null(rownames(as.matrix(tb)), info = kind)
    }
  }
})
