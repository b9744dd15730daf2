test_that("a double column held elsewhere is copied before it is named", {
  v <- c(1, 2)
  df <- data.frame(Estimate = v, SE = v, row.names = c("a", "b"))
  quillotParFixedDf(df)
  expect_null(names(v))
  expect_identical(df$Estimate, c(a = 1, b = 2))
  expect_identical(df$SE, c(a = 1, b = 2))

  named <- c(x = 1, y = 2)
  tb <- list(Estimate = named)
  attr(tb, "row.names") <- c("a", "b")
  quillotParFixedDf(tb, FALSE)
  expect_identical(named, c(x = 1, y = 2))
  expect_null(names(tb$Estimate))
})

test_that("constants in byte-compiled code are never named", {
  g <- compiler::cmpfun(function() {
    tb <- data.frame(Estimate = 1.5, SE = 0.2, row.names = "tka")
    quillotParFixedDf(tb, TRUE)
    list(1.5, 0.2)
  })
  expect_identical(g(), list(1.5, 0.2))
  expect_identical(g(), list(1.5, 0.2))
})

# Where no address can be read (no data.table, R without memory profiling),
# these tests still check the values before they skip.
test_that("an unshared double column is named without a copy", {
  tb <- unshared_table()
  before <- if (has_address()) c(address(tb$Estimate), address(tb$SE))
  quillotParFixedDf(tb)
  expect_identical(tb$Estimate, c(tka = 0.45, tcl = 1))
  skip_if_no_address()
  expect_identical(c(address(tb$Estimate), address(tb$SE)), before)
})

test_that("a shared column whose names need no change is not copied", {
  v <- c(1, 2)
  tb <- list(Estimate = v)
  attr(tb, "row.names") <- c("a", "b")
  before <- if (has_address()) address(tb$Estimate)
  quillotParFixedDf(tb, FALSE)
  expect_identical(tb$Estimate, c(1, 2))
  skip_if_no_address()
  expect_identical(address(tb$Estimate), before)
})

test_that("a shared column that already carries the row names is left alone", {
  rows <- c("tka", "tcl")
  v <- structure(c(0.45, 1), names = rows)
  tb <- list(Estimate = v, SE = v)
  attr(tb, "row.names") <- rows
  before <- if (has_address()) address(tb$Estimate)
  quillotParFixedDf(tb)
  expect_identical(v, c(tka = 0.45, tcl = 1))
  expect_identical(tb$SE, v)

  # The same names in another vector are set, on a copy.
  tb2 <- list(Estimate = v)
  attr(tb2, "row.names") <- c("tka", "tcl")
  quillotParFixedDf(tb2)
  expect_identical(tb2$Estimate, c(tka = 0.45, tcl = 1))

  skip_if_no_address()
  expect_identical(address(tb$Estimate), before)
})

test_that("factor columns are refused, not turned into level codes", {
  notes <- c(
    Estimate = "Column \"Estimate\" cannot become double; no other column was converted.",
    "CI Upper" = paste("Column \"CI Upper\" cannot become double; \"Estimate\",",
      "\"SE\" and \"%RSE\" were converted already.")
  )
  for (column in c("Estimate", "CI Upper")) {
    tb <- list(
      SE = 1:2, "%RSE" = 3:4, "CI Upper" = 5:6, "Shrink(SD)%" = 7:8,
      Estimate = 9:10
    )
    tb[[column]] <- factor(c("0.5", "1.2"))
    attr(tb, "row.names") <- c("a", "b")
    class(tb) <- c("fit_table", "data.frame")
    expect_identical(
      error_message(quillotParFixedDf(tb)),
      paste("Not compatible with requested type: [type=factor; target=double].",
        notes[[column]]),
      info = column
    )
    expect_identical(tb[[column]], factor(c("0.5", "1.2")), info = column)
    expect_identical(tb[["Shrink(SD)%"]], 7:8, info = column)
    expect_identical(class(tb), c("fit_table", "data.frame"), info = column)
  }
  tb <- list(Estimate = ordered(c("a", "b")))
  expect_identical(
    error_message(quillotParFixedDf(tb)),
    paste("Not compatible with requested type: [type=factor; target=double].",
      notes[["Estimate"]])
  )
})

test_that("errors raised inside R's API keep R's message", {
  tb <- list(Estimate = c(1, 2), SE = 1:2)
  attr(tb, "row.names") <- c("a", "b", "c")
  expect_identical(
    error_message(quillotParFixedDf(tb)),
    "'names' attribute [3] must be the same length as the vector [2]"
  )
  expect_identical(tb$Estimate, c(1, 2))
  expect_identical(tb$SE, 1:2)
  expect_identical(class(tb), "list")

  tb <- list(Estimate = 1:2, "CI Lower" = c(1 + 1i, 2))
  old <- options(warn = 2)
  on.exit(options(old))
  expect_identical(
    error_message(quillotParFixedDf(tb, FALSE)),
    "(converted from warning) imaginary parts discarded in coercion"
  )
  expect_identical(tb$Estimate, c(1, 2))
  expect_identical(tb[["CI Lower"]], c(1 + 1i, 2))
})

test_that("as.list() must give a list", {
  cases <- list(
    list(value = 42, type = "double"),
    list(value = "a", type = "character"),
    list(value = NULL, type = "NULL"),
    list(value = pairlist(Estimate = 1L), type = "pairlist")
  )
  for (case in cases) {
    registerS3method("as.list", "quillot_odd", function(x, ...) case$value)
    x <- structure(1:2, class = "quillot_odd", row.names = c("a", "b"))
    expect_identical(
      error_message(quillotParFixedDf(x)),
      sprintf(
        "Not compatible with requested type: [type=%s; target=list].",
        case$type
      ),
      info = case$type
    )
    expect_identical(
      x, structure(1:2, class = "quillot_odd", row.names = c("a", "b"))
    )
  }
})

test_that("repeated failing calls do not grow memory", {
  # Under valgrind, which finds leaks and bad accesses itself, a few calls on
  # small tables cover every path: QUILLOT_FAULT_REPEATS makes the run short.
  repeats <- fault_repeats()
  measure <- repeats >= 100
  n <- if (measure) 1e5 else 100
  rows <- as.character(seq_len(n + 1))
  fresh <- function(...) {
    tb <- list(Estimate = seq_len(n) + 0L, SE = rep(0.5, n), ...)
    attr(tb, "row.names") <- rows[seq_len(n)]
    tb
  }
  codes <- factor(seq_len(n))
  table <- structure(fresh(), class = "data.frame")
  unnamed <- fresh()
  attr(unnamed, "row.names") <- NULL
  failures <- list(
    unsupported = function() quillotParFixedDf(fresh("CI Lower" = rep("a", n))),
    factor = function() quillotParFixedDf(fresh("CI Upper" = codes)),
    tables = function() quillotParFixedDf(list(a = table, b = table)),
    element = function() quillotParFixedDf(c(unnamed, f = mean)),
    ragged = function() quillotParFixedDf(c(unnamed, short = 1)),
    matrix = function() quillotParFixedDf(matrix(seq_len(n), 2)),
    unnamed = function() quillotParFixedDf(seq_len(n)),
    names = function() {
      tb <- fresh()
      attr(tb, "row.names") <- rows
      quillotParFixedDf(tb)
    },
    warn = function() {
      tb <- fresh("%RSE" = complex(n, 1, 1))
      old <- options(warn = 2)
      on.exit(options(old))
      quillotParFixedDf(tb, FALSE)
    },
    as.list = function() {
      quillotParFixedDf(structure(seq_len(n), class = "quillot_fuzz_broken"))
    },
    flag = function() quillotParFixedDf(fresh(), c(TRUE, FALSE))
  )
  heap_mb <- function() sum(gc(full = TRUE)[, 2])
  for (kind in names(failures)) {
    for (i in 1:min(20, repeats)) expect_error(failures[[kind]](), label = kind)
    if (!measure) next
    before <- heap_mb()
    for (i in seq_len(repeats)) try(failures[[kind]](), silent = TRUE)
    growth <- heap_mb() - before
    expect_lt(growth, 1, label = paste(kind, "heap growth in MB"))
  }
  skip_if_not(measure, "heap growth is measured where calls are many")
})

# The handlers below change the table where it stands with the tests' own
# inplace_*() helpers (helper-altrep.R), as data.table's set() and friends
# would, so that the table the test looks at afterwards is the one the call
# was given, whatever data.table's version does with a plain data frame.

test_that("a calling handler that changes the table cannot misplace a column", {
  skip_if_no_inplace()
  # Each handler acts at the warning from coercing the complex "Estimate".
  changing <- function(tb, change) {
    withCallingHandlers(quillotParFixedDf(tb, FALSE), warning = function(w) {
      change(tb)
      invokeRestart("muffleWarning")
    })
  }
  # Moved: the column is found where it went.
  tb <- data.frame(Estimate = c(1 + 1i, 2 + 0i), Parameter = c("tka", "tcl"),
    SE = 3:4)
  changing(tb, function(x) inplace_order(x, c("Parameter", "Estimate", "SE")))
  expect_identical(names(tb), c("Parameter", "Estimate", "SE"))
  expect_identical(tb$Parameter, c("tka", "tcl"))
  expect_identical(tb$Estimate, c(1, 2))
  expect_identical(tb$SE, c(3, 4))

  # Columns after the one converted move to positions past the new end.
  tb <- growable(data.frame(a = 1:2, b = 1:2, Estimate = c(1 + 1i, 2),
    SE = 3:4))
  changing(tb, function(x) inplace_set(x, c("a", "b"), NULL))
  expect_identical(lapply(tb, identity), list(Estimate = c(1, 2), SE = c(3, 4)))

  # A column removed past the new end is not read from there.
  tb <- growable(data.frame("%RSE" = 1 + 1i, "Shrink(SD)%" = 11L,
    check.names = FALSE))
  changing(tb, function(x) inplace_set(x, "Shrink(SD)%", NULL))
  expect_identical(lapply(tb, identity), list("%RSE" = 1))
})

test_that("whatever a handler leaves under a known name ends up double", {
  skip_if_no_inplace()
  # Each handler acts once, at the first warning from coercing a complex
  # column; whatever it leaves must be normalised when the call returns.
  table <- function(...) growable(data.frame(..., check.names = FALSE))
  cases <- list(
    # The column being converted is removed: nothing is written back.
    removed = list(
      make = function() table(Estimate = c(1 + 1i, 2),
        Parameter = c("tka", "tcl"), SE = 3:4),
      change = function(x) inplace_set(x, "Estimate", NULL),
      want = list(Parameter = c("tka", "tcl"), SE = c(`1` = 3, `2` = 4))
    ),
    # Replaced: the new column is converted in its turn, not overwritten.
    replaced = list(
      make = function() table(Estimate = c(1 + 1i, 2), SE = 3:4),
      change = function(x) inplace_set(x, "Estimate", 7:8),
      want = list(Estimate = c(`1` = 7, `2` = 8), SE = c(`1` = 3, `2` = 4))
    ),
    # A known column converted earlier in the call is replaced.
    earlier = list(
      make = function() table(Estimate = 1:2, SE = 3:4,
        "%RSE" = c(1 + 1i, 2)),
      change = function(x) inplace_set(x, "Estimate", 7:8),
      want = list(Estimate = c(`1` = 7, `2` = 8), SE = c(`1` = 3, `2` = 4),
        "%RSE" = c(1, 2))
    ),
    # A known column is added after the pass went by its name.
    added = list(
      make = function() table(Estimate = 1:2, "%RSE" = c(1 + 1i, 2)),
      change = function(x) inplace_set(x, "SE", 5:6),
      want = list(Estimate = c(`1` = 1, `2` = 2), "%RSE" = c(1, 2),
        SE = c(`1` = 5, `2` = 6))
    ),
    # Columns swap names: each is normalised under the name it now has.
    renamed = list(
      make = function() data.frame(Estimate = c(1 + 1i, 2), SE = 3:4),
      change = function(x) inplace_attr(x, "names", c("SE", "Estimate")),
      want = list(SE = c(`1` = 1, `2` = 2), Estimate = c(`1` = 3, `2` = 4))
    ),
    # A second "Estimate" is put before the one being converted: that one is
    # no longer the first of its name and is left as it stands; the new first
    # is converted.
    inserted = list(
      make = function() table(Estimate = c(1 + 1i, 2), SE = 3:4),
      change = function(x) {
        inplace_set(x, "new", 9:10)
        inplace_order(x, c("new", "Estimate", "SE"))
        inplace_rename(x, "new", "Estimate")
      },
      want = list(Estimate = c(`1` = 9, `2` = 10), Estimate = c(1 + 1i, 2),
        SE = c(`1` = 3, `2` = 4))
    ),
    # The row names are set anew: the estimate columns take the new ones.
    rows = list(
      make = function() data.frame(Estimate = c(1 + 1i, 2), SE = 3:4),
      change = function(x) inplace_attr(x, "row.names", c("tka", "tcl")),
      want = list(Estimate = c(tka = 1, tcl = 2), SE = c(tka = 3, tcl = 4))
    ),
    # Another column takes a known name: it is the first of that name now,
    # and the one that had the name is left alone.
    second = list(
      make = function() data.frame(Estimate = c(1 + 1i, 2), A = 1:2, SE = 3:4),
      change = function(x) inplace_rename(x, "A", "SE"),
      want = list(Estimate = c(`1` = 1, `2` = 2), SE = c(`1` = 1, `2` = 2),
        SE = 3:4)
    ),
    # The handler normalises the table itself.
    nested = list(
      make = function() data.frame(Estimate = c(1 + 1i, 2), SE = 3:4),
      change = function(x) suppressWarnings(quillotParFixedDf(x)),
      want = list(Estimate = c(`1` = 1, `2` = 2), SE = c(`1` = 3, `2` = 4))
    )
  )
  once <- function(tb, change) {
    acted <- FALSE
    withCallingHandlers(quillotParFixedDf(tb), warning = function(w) {
      if (!acted) change(tb)
      acted <<- TRUE
      invokeRestart("muffleWarning")
    })
  }
  for (name in names(cases)) {
    case <- cases[[name]]
    tb <- case$make()
    expect_error(once(tb, case$change), NA, info = name)
    expect_identical(lapply(tb, identity), case$want, info = name)
    expect_identical(class(tb), "data.frame", info = name)
  }
})

test_that("a column put before the one being converted is the one used, and refused", {
  skip_if_no_inplace()
  tb <- growable(data.frame(Estimate = c(1 + 1i, 2), SE = 1))
  acted <- FALSE
  expect_error(
    withCallingHandlers(quillotParFixedDf(tb), warning = function(w) {
      if (!acted) {
        inplace_set(tb, "first", c("a", "b"))
        inplace_order(tb, c("first", "Estimate", "SE"))
        inplace_rename(tb, "first", "Estimate")
      }
      acted <<- TRUE
      invokeRestart("muffleWarning")
    }),
    "Not compatible with requested type: [type=character; target=double].",
    fixed = TRUE
  )
  # The column that was being converted is no longer the first of its name:
  # it is left as it was. "SE", named in the first pass, stays so.
  expect_identical(lapply(tb, identity),
    list(Estimate = c("a", "b"), Estimate = c(1 + 1i, 2), SE = c(`1` = 1, `2` = 1)))
})

test_that("values a handler writes into the column being converted are lost", {
  skip_if_no_inplace()
  # As the help page says: the column was converted before the handler ran.
  tb <- data.frame(Estimate = c(1 + 1i, 2), SE = 3:4)
  written <- NULL
  withCallingHandlers(quillotParFixedDf(tb), warning = function(w) {
    inplace_element(tb, "Estimate", 1L, 99 + 0i)
    written <<- .subset2(tb, "Estimate")
    invokeRestart("muffleWarning")
  })
  # The value was written where the column stood, and then replaced.
  expect_identical(written, c(99 + 0i, 2))
  expect_identical(tb$Estimate, c(`1` = 1, `2` = 2))
})

test_that("a table changed on every pass is refused after a few", {
  skip_if_no_inplace()
  tb <- data.frame(Estimate = c(1 + 1i, 2), SE = 3:4)
  class(tb) <- c("fit_table", "data.frame")
  calls <- 0L
  expect_error(
    withCallingHandlers(quillotParFixedDf(tb), warning = function(w) {
      calls <<- calls + 1L
      inplace_set(tb, "SE", c(1 + 1i, 2))
      invokeRestart("muffleWarning")
    }),
    paste("The table kept changing during the call: R code ran in each of 11",
      "passes over it, the last time while column \"SE\" was converted."),
    fixed = TRUE
  )
  # Refused after a few passes, not at the first change nor never.
  expect_gt(calls, 2L)
  expect_lt(calls, 20L)
  expect_identical(tb$Estimate, c(`1` = 1, `2` = 2))
  expect_identical(tb$SE, c(1 + 1i, 2))
  expect_identical(class(tb), c("fit_table", "data.frame"))
})

test_that("an error writing back the random-number state reaches the caller and leaks nothing", {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (had_seed) get(".Random.seed", envir = globalenv())
  set.seed(1)
  lockBinding(".Random.seed", globalenv())
  on.exit({
    unlockBinding(".Random.seed", globalenv())
    if (had_seed) assign(".Random.seed", saved, envir = globalenv())
    else rm(".Random.seed", envir = globalenv())
  })
  locked <- "cannot change value of locked binding for '.Random.seed'"
  # Not a compact sequence, whose coercion R may run code for.
  tb <- data.frame(Estimate = c(1L, 2L, 3L), row.names = c("a", "b", "c"))
  expect_identical(error_message(quillotParFixedDf(tb)), locked)
  # The table was normalised before the state was written back.
  expect_identical(tb$Estimate, c(a = 1, b = 2, c = 3))
  # A call that fails anyway reports its own error.
  expect_identical(
    error_message(quillotParFixedDf(list(Estimate = "a"))),
    paste("Not compatible with requested type: [type=character;",
      "target=double]. Column \"Estimate\" cannot become double; no other",
      "column was converted.")
  )
  expect_identical(
    error_message(quillotParFixedDf(structure(1, class = "quillot_fuzz_broken"))),
    "no list for this table"
  )

  repeats <- fault_repeats()
  skip_if(repeats < 100, "heap growth is measured where calls are many")
  heap_mb <- function() sum(gc(full = TRUE)[, 2])
  n <- 1e6
  for (i in 1:3) try(quillotParFixedDf(data.frame(Estimate = seq_len(n))), silent = TRUE)
  before <- heap_mb()
  for (i in 1:30) try(quillotParFixedDf(data.frame(Estimate = seq_len(n))), silent = TRUE)
  expect_lt(heap_mb() - before, 1)
})
