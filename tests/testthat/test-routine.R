test_that("the routine is registered for .Call with two arguments", {
  routines <- getDLLRegisteredRoutines("quillot")
  expect_identical(names(routines$.Call), "_quillot_quillotParFixedDf")
  expect_identical(routines$.Call[[1]]$numParameters, 2L)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("symbols are found through the registration only", {
  dll <- getLoadedDLLs()[["quillot"]]
  expect_false(unclass(dll)[["dynamicLookup"]])
  expect_true(is.loaded("_quillot_quillotParFixedDf", PACKAGE = "quillot"))
  expect_false(is.loaded("R_init_quillot", PACKAGE = "quillot"))
  expect_error(
    .Call("quillotParFixedDf", list(), TRUE, PACKAGE = "quillot"),
    "not available for .Call() for package", fixed = TRUE
  )
})

test_that("the flag is read as a single logical value", {
  named <- c("tka", "tcl")
  cases <- list(
    list(flag = TRUE, names = named),
    list(flag = FALSE, names = NULL),
    list(flag = NA, names = named),
    list(flag = 1L, names = named),
    list(flag = 0, names = NULL),
    list(flag = -2.5, names = named),
    list(flag = NaN, names = named),
    list(flag = 0i, names = NULL),
    list(flag = as.raw(1), names = named),
    list(flag = as.raw(0), names = NULL),
    list(flag = factor("a"), names = named)
  )
  for (case in cases) {
    tb <- unshared_table()
    names(tb$Estimate) <- c("old1", "old2")
    out <- quillotParFixedDf(tb, case$flag)
    expect_identical(names(out$Estimate), case$names, info = deparse(case$flag))
    expect_identical(names(out$SE), case$names, info = deparse(case$flag))
  }
})

test_that("a bad flag fails before the table is touched, naming the argument", {
  # Rcpp's texts, then which argument is meant.
  cases <- list(
    list(flag = c(TRUE, FALSE), msg = "Expecting a single value: [extent=2]."),
    list(flag = logical(0), msg = "Expecting a single value: [extent=0]."),
    list(flag = NULL, msg = "Expecting a single value: [extent=0]."),
    list(flag = c("a", "b"), msg = "Expecting a single value: [extent=2]."),
    list(flag = 1:3, msg = "Expecting a single value: [extent=3]."),
    list(flag = new.env(), msg = "Expecting a single value: [extent=0]."),
    list(
      flag = "TRUE",
      msg = "Not compatible with requested type: [type=character; target=logical]."
    ),
    list(
      flag = list(TRUE),
      msg = "Not compatible with requested type: [type=list; target=logical]."
    ),
    list(
      flag = quote(x),
      msg = "Not compatible with requested type: [type=symbol; target=logical]."
    )
  )
  for (case in cases) {
    tb <- par_table()
    class(tb) <- c("fit_table", "data.frame")
    expect_identical(
      error_message(quillotParFixedDf(tb, case$flag)),
      paste(case$msg, "useRowNames must be TRUE or FALSE."),
      info = deparse(case$flag)
    )
    expect_identical(tb, {
      ref <- par_table()
      class(ref) <- c("fit_table", "data.frame")
      ref
    })
  }
})

test_that("errors reach R as ordinary conditions, with the call made", {
  tb <- par_table()
  tb[["CI Upper"]] <- letters[1:3]
  cnd <- tryCatch(quillotParFixedDf(tb), error = identity)
  expect_s3_class(cnd, "error")
  expect_identical(class(cnd),
    c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(cnd), paste(
    "Not compatible with requested type: [type=character; target=double].",
    "Column \"CI Upper\" cannot become double; \"Estimate\", \"SE\", \"%RSE\"",
    "and \"CI Lower\" were converted already."))
  expect_identical(conditionCall(cnd), quote(quillotParFixedDf(tb)))
  # Every failure of the call's own, as R prints it, from wherever it is made.
  check <- function(x, flag = TRUE) quillotParFixedDf(x, flag)
  cases <- list(
    list(run = function() check(list(Estimate = "a")),
      call = quote(quillotParFixedDf(x, flag))),
    list(run = function() quillotParFixedDf(list(Estimate = 1), NULL),
      call = quote(quillotParFixedDf(list(Estimate = 1), NULL))),
    list(run = function() quillotParFixedDf(list(Estimate = 1), "yes"),
      call = quote(quillotParFixedDf(list(Estimate = 1), "yes"))),
    list(run = function() quillotParFixedDf(matrix(1:4, 2)),
      call = quote(quillotParFixedDf(matrix(1:4, 2)))),
    list(run = function() lapply(list(list(1:2, 3)), quillotParFixedDf),
      call = quote(FUN(X[[i]], ...))),
    list(run = function() quillot:::.quillotParFixedDf(list(a = NULL), TRUE),
      call = quote(quillot:::.quillotParFixedDf(list(a = NULL), TRUE))),
    # .Call() used directly has no call of the package's to give.
    list(run = function() {
      .Call(quillot:::`_quillot_quillotParFixedDf`, list(a = NULL), TRUE)
    }, call = NULL)
  )
  for (case in cases) {
    cnd <- tryCatch(case$run(), error = identity)
    info <- deparse(body(case$run))
    expect_s3_class(cnd, "error")
    expect_identical(conditionCall(cnd), case$call, info = info)
    # As try() and the top level print it: "Error in <call> : <message>", on
    # one line or two.
    printed <- sub(" : \n  ", " : ", as.character(try(case$run(), silent = TRUE)))
    expect_identical(printed, paste0("Error ",
      if (!is.null(case$call)) paste0("in ", deparse(case$call), " "), ": ",
      conditionMessage(cnd), "\n"), info = info)
  }
})

test_that("failing calls still hand the random number state back to R", {
  # The call brackets itself with R's RNG state: it reads .Random.seed on the
  # way in (creating one when there is none) and writes it back on the way
  # out. A failure that skipped the way out would leave no .Random.seed.
  failures <- list(
    character = function() quillotParFixedDf(list(Estimate = "a")),
    factor = function() quillotParFixedDf(list(Estimate = factor("1"))),
    flag = function() quillotParFixedDf(unshared_table(), NULL),
    type = function() quillotParFixedDf(unshared_table(), "TRUE")
  )
  # A long vector as the flag (a compact sequence, so it costs no memory).
  if (.Machine$sizeof.pointer == 8) {
    failures$long <- function() quillotParFixedDf(list(), seq_len(2^31))
  }
  has_seed <- function() exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (has_seed()) get(".Random.seed", envir = globalenv())
  on.exit({
    if (has_seed()) rm(".Random.seed", envir = globalenv())
    if (!is.null(saved)) assign(".Random.seed", saved, envir = globalenv())
  })
  for (kind in names(failures)) {
    if (has_seed()) rm(".Random.seed", envir = globalenv())
    expect_error(failures[[kind]](), label = kind)
    expect_true(has_seed(), label = kind)
  }
  # Where R code ran (a failing as.list() method, R's calling handlers for
  # an error that R raised inside the call), .Random.seed is as that code
  # left it.
  others <- list(
    as.list = function() {
      quillotParFixedDf(structure(1, class = "quillot_fuzz_broken"))
    },
    names = function() quillotParFixedDf(unshared_table(c("a", "b", "c")))
  )
  for (kind in names(others)) {
    if (has_seed()) rm(".Random.seed", envir = globalenv())
    expect_error(others[[kind]](), label = kind)
    expect_false(has_seed(), label = kind)
  }
  # A conversion that runs no R code, a raw column's, writes it back.
  if (has_seed()) rm(".Random.seed", envir = globalenv())
  quillotParFixedDf(data.frame(Estimate = as.raw(1:2)))
  expect_true(has_seed())
})

test_that("R code run during the call keeps the random-number state it leaves", {
  saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(saved)) rm(".Random.seed", envir = globalenv())
    else assign(".Random.seed", saved, envir = globalenv()))
  seed <- function() get(".Random.seed", envir = globalenv())
  during <- function(handler) {
    withCallingHandlers(quillotParFixedDf(data.frame(Estimate = c(1 + 1i, 2))),
      warning = function(w) {
        handler()
        invokeRestart("muffleWarning")
      })
  }
  # A handler that restores the seed it found, as withr::with_preserve_seed().
  set.seed(1)
  before <- seed()
  during(function() {
    s <- seed()
    stats::runif(1)
    assign(".Random.seed", s, envir = globalenv())
  })
  expect_identical(seed(), before)
  # A handler that draws: the stream goes on after its draw.
  set.seed(1)
  stats::runif(1)
  after_draw <- seed()
  set.seed(1)
  during(function() stats::runif(1))
  expect_identical(seed(), after_draw)
  # An as.list() method that restores the seed.
  registerS3method("as.list", "quillot_seeded", function(x, ...) {
    old <- seed()
    set.seed(123)
    stats::runif(1)
    assign(".Random.seed", old, envir = globalenv())
    list(Estimate = unclass(x))
  })
  set.seed(1)
  before <- seed()
  quillotParFixedDf(structure(1, class = "quillot_seeded"))
  expect_identical(seed(), before)

  # A calling handler for an error that R raises inside the call.
  set.seed(7)
  seven <- seed()
  set.seed(1)
  bad <- structure(list(Estimate = c(1, 2)), row.names = c("a", "b", "c"),
    class = "data.frame")
  expect_error(withCallingHandlers(quillotParFixedDf(bad), error = function(e) {
    assign(".Random.seed", seven, envir = globalenv())
  }), "must be the same length", fixed = TRUE)
  expect_identical(seed(), seven)

  # A handler that restores the seed and then fails.
  set.seed(1)
  before <- seed()
  expect_error(during(function() {
    s <- seed()
    stats::runif(1)
    assign(".Random.seed", s, envir = globalenv())
    stop("handler failed")
  }), "handler failed", fixed = TRUE)
  expect_identical(seed(), before)

  # A handler that leaves a seed R cannot use: R's business, not an error
  # of the call, which has normalised the table.
  set.seed(1)
  tb <- data.frame(Estimate = c(1 + 1i, 2), SE = 1:2)
  withCallingHandlers(quillotParFixedDf(tb), warning = function(w) {
    assign(".Random.seed", c(10403L, 1:3), envir = globalenv())
    invokeRestart("muffleWarning")
  })
  expect_identical(seed(), c(10403L, 1:3))
  expect_identical(tb$SE, c(`1` = 1, `2` = 2))
})

test_that("a flag that is a long vector fails with its length", {
  skip_if(.Machine$sizeof.pointer < 8, "no long vectors on a 32-bit R")
  expect_identical(
    error_message(quillotParFixedDf(unshared_table(), seq_len(2^31))),
    "Expecting a single value: [extent=2147483648]. useRowNames must be TRUE or FALSE."
  )
})
