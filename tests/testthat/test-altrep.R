# Reading an ALTREP object (a column's data, an element, a copy, the list's
# names, an element's names, the flag) may run R code of its class. The
# tests' own class, lazy() (helper-altrep.R), calls back into R on every
# read, as a package's lazily loaded column may; the code it runs here
# changes the table in place with the tests' own inplace_*() helpers.

# A function for lazy() that runs `code` once, at the first read after
# arm() is called.
once <- function(code) {
  code <- substitute(code)
  env <- parent.frame()
  state <- new.env()
  state$armed <- FALSE
  list(
    f = function() {
      if (state$armed) {
        state$armed <- FALSE
        eval(code, env)
      }
    },
    arm = function() state$armed <- TRUE,
    ran = function() !state$armed
  )
}

test_that("R code that moves columns while a column is copied loses nothing", {
  skip_if_no_inplace()
  hook <- once(inplace_order(tb, c("Parameter", "SE", "Estimate")))
  tb <- data.frame(Estimate = lazy(c(0.45, 1.01, 3.46), hook$f),
    SE = c(0.2, 0.08, 0.05), Parameter = c("log Ka", "log Cl", "log V"),
    row.names = c("tka", "tcl", "tv"))
  hook$arm()
  quillotParFixedDf(tb)
  expect_true(hook$ran())
  expect_identical(names(tb), c("Parameter", "SE", "Estimate"))
  expect_identical(tb$Parameter, c("log Ka", "log Cl", "log V"))
  expect_identical(tb$Estimate, c(tka = 0.45, tcl = 1.01, tv = 3.46))
  expect_identical(tb$SE, c(tka = 0.2, tcl = 0.08, tv = 0.05))
})

test_that("R code that removes a column while a column is copied leaves no stale position", {
  skip_if_no_inplace()
  hook <- once(inplace_set(tb, "Estimate", NULL))
  tb <- growable(data.frame(Estimate = lazy(c(0.45, 1.01), hook$f),
    SE = c(0.2, 0.08), "%RSE" = c(44L, 8L), Parameter = c("log Ka", "log Cl"),
    row.names = c("tka", "tcl"), check.names = FALSE))
  hook$arm()
  quillotParFixedDf(tb)
  expect_true(hook$ran())
  expect_identical(names(tb), c("SE", "%RSE", "Parameter"))
  expect_identical(tb$SE, c(tka = 0.2, tcl = 0.08))
  expect_identical(tb[["%RSE"]], c(44, 8))
  expect_identical(tb$Parameter, c("log Ka", "log Cl"))
})

test_that("R code run by reading an ALTREP object keeps the random-number state it leaves", {
  skip_if_no_lazy()
  saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(saved)) rm(".Random.seed", envir = globalenv())
    else assign(".Random.seed", saved, envir = globalenv()))
  seed <- function() get(".Random.seed", envir = globalenv())
  # Saves the seed, draws, and restores it, as withr::with_preserve_seed().
  preserving <- function() {
    s <- seed()
    stats::runif(1)
    assign(".Random.seed", s, envir = globalenv())
  }
  cases <- list(
    shared_column = function(f) {
      list(tb = data.frame(Estimate = lazy(c(0.45, 1.01), f), SE = 1:2 / 10,
        row.names = c("tka", "tcl")))
    },
    derived_column_only = function(f) {
      list(tb = list(Estimate = c(1, 2), "%RSE" = lazy(c(TRUE, NA), f)))
    },
    flag = function(f) list(tb = unshared_table(), flag = lazy(TRUE, f)),
    list_names = function(f) {
      tb <- list(c(0.45, 1.01), c(0.2, 0.1))
      names(tb) <- lazy(c("Estimate", "SE"), f)
      list(tb = tb)
    },
    element_names = function(f) {
      est <- c(0.45, 1.01)
      names(est) <- lazy(c("tka", "tcl"), f)
      list(tb = list(Estimate = est, SE = c(0.2, 0.1)))
    }
  )
  for (kind in names(cases)) {
    hook <- once(preserving())
    case <- cases[[kind]](hook$f)
    set.seed(1)
    before <- seed()
    hook$arm()
    out <- quillotParFixedDf(case$tb, if (is.null(case$flag)) TRUE else case$flag)
    expect_true(hook$ran(), label = kind)
    expect_true(identical(seed(), before), label = paste(kind, "seed restored"))
    expect_identical(class(out), "data.frame", label = kind)
    expect_true(is.double(out$Estimate), label = kind)
  }
})

test_that("an ALTREP column is converted and named like any other", {
  skip_if_no_lazy()
  reads <- 0L
  count <- function() reads <<- reads + 1L
  tb <- data.frame(Estimate = lazy(c(0.45, 1.01), count),
    SE = lazy(c(0.2, 0.1), count), "CI Lower" = lazy(c(TRUE, NA), count),
    row.names = c("tka", "tcl"), check.names = FALSE)
  quillotParFixedDf(tb, lazy(TRUE, count))
  expect_gt(reads, 0L)
  expect_identical(tb$Estimate, c(tka = 0.45, tcl = 1.01))
  expect_identical(tb$SE, c(tka = 0.2, tcl = 0.1))
  expect_identical(tb[["CI Lower"]], c(1, NA))
  # Named once, it stays as it is: the next call reads nothing.
  reads <- 0L
  quillotParFixedDf(tb)
  expect_identical(tb$Estimate, c(tka = 0.45, tcl = 1.01))
})

test_that("R code that renames columns while the list's names are read leaves no stale position", {
  skip_if_no_inplace()
  # The names' class runs the code, which puts other names on the list, and
  # then hands back the data of the names it was asked for: the columns are
  # those the new names say.
  hook <- once(inplace_attr(tb, "names", c("Estimate", "Parameter", "%RSE")))
  tb <- data.frame(Estimate = c(0.45, 1.01), "%RSE" = c("log Ka", "log Cl"),
    Parameter = c(44L, 8L), row.names = c("tka", "tcl"), check.names = FALSE)
  names(tb) <- lazy(names(tb), hook$f)
  hook$arm()
  quillotParFixedDf(tb)
  expect_true(hook$ran())
  expect_identical(names(tb), c("Estimate", "Parameter", "%RSE"))
  expect_identical(tb$Estimate, c(tka = 0.45, tcl = 1.01))
  expect_identical(tb$Parameter, c("log Ka", "log Cl"))
  expect_identical(tb[["%RSE"]], c(44, 8))
  # The other way round, the column that the new names call "%RSE" cannot
  # become double: that is the one refused, not left as it is.
  hook <- once(inplace_attr(tb, "names", c("Estimate", "Parameter", "%RSE")))
  tb <- data.frame(Estimate = c(0.45, 1.01), "%RSE" = c(44L, 8L),
    Parameter = c("log Ka", "log Cl"), row.names = c("tka", "tcl"),
    check.names = FALSE)
  names(tb) <- lazy(names(tb), hook$f)
  hook$arm()
  expect_identical(error_message(quillotParFixedDf(tb)),
    conversion_error("character", "%RSE", "Estimate"))
  expect_true(hook$ran())
  expect_identical(tb$Parameter, c(44L, 8L))
  expect_identical(tb[["%RSE"]], c("log Ka", "log Cl"))
})
