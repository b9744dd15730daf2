test_that("calls hold up with a garbage collection at every allocation", {
  skip_unless_gctorture()
  shared <- c(0.5, 1.5)
  cases <- list(
    doubles = list(make = unshared_table, flag = TRUE),
    auto_rows = list(make = function() {
      data.frame(Estimate = 1:3, SE = c(TRUE, NA, FALSE), x = letters[1:3])
    }, flag = TRUE),
    types = list(make = function() {
      tb <- list(
        "%RSE" = 1:2, "CI Lower" = c(TRUE, NA), "CI Upper" = c(1 + 0i, 2),
        "BSV(SD)" = as.raw(1:2), "Shrink(SD)%" = c(0.5, 1), Estimate = 3:4
      )
      attr(tb, "row.names") <- c("tka", "tcl")
      class(tb) <- c("tbl_df", "tbl", "data.frame")
      tb
    }, flag = FALSE),
    shared = list(make = function() {
      tb <- list(Estimate = shared, SE = shared)
      attr(tb, "row.names") <- c("x", "y")
      tb
    }, flag = TRUE),
    null = list(make = function() NULL, flag = TRUE),
    atomic = list(make = function() c(Estimate = 1L, SE = 2L, n = 3L), flag = TRUE),
    environment = list(make = function() {
      e <- new.env()
      e$Estimate <- 1:2
      e
    }, flag = TRUE),
    character = list(make = function() list(Estimate = 1:2, SE = c("a", "b")),
      flag = TRUE),
    factor = list(make = function() list(Estimate = 1:2, "CI Upper" = factor(1:2)),
      flag = TRUE),
    names = list(
      make = function() unshared_table(c("a", "b", "c")), flag = TRUE
    ),
    flag_length = list(make = unshared_table, flag = c(TRUE, FALSE)),
    flag_type = list(make = unshared_table, flag = "yes"),
    as_list_fails = list(make = function() {
      structure(1, class = "quillot_fuzz_broken")
    }, flag = TRUE),
    not_a_list = list(make = function() structure(1:2, class = "quillot_fuzz_odd"),
      flag = TRUE),
    many_auto_rows = list(make = function() {
      data.frame(Estimate = 1:5, "%RSE" = 5:1, check.names = FALSE)
    }, flag = FALSE),
    locked = list(make = function() {
      structure(list(Estimate = 1:3, SE = c(0.1, 0.2, 0.3)),
        row.names = c(NA, -3L), class = c("data.table", "data.frame"),
        .data.table.locked = TRUE)
    }, flag = TRUE),
    held = list(make = function() {
      e <- structure(new.env(), class = "quillot_fuzz_held")
      e$tab <- unshared_table()
      e
    }, flag = TRUE),
    call = list(make = function() quote(quillot_fuzz_effect()), flag = TRUE),
    no_rows = list(make = function() list(Estimate = 1:3, SE = c(0.1, 0.2, 0.3)),
      flag = TRUE),
    ragged = list(make = function() list(Estimate = 1:3, coef = 1:2), flag = TRUE),
    held_rows = list(make = function() {
      structure(list(columns = list(Estimate = 1:2), names = "Estimate",
        rows = NULL), class = "quillot_fuzz_fresh")
    }, flag = TRUE),
    one_dim = list(make = function() {
      structure(list(Estimate = array(c(1, 2), 2L, list(c("a", "b")))),
        row.names = c("x", "y"))
    }, flag = FALSE),
    # Tables without row names, named and counted from their columns.
    named_rows = list(make = function() {
      list(Estimate = c(ka = 1L, cl = 2L), SE = c(0.1, 0.2),
        CI = matrix(1:4, 2), fit = data.frame(x = 1:2, row.names = c("p", "q")))
    }, flag = TRUE),
    frame_rows = list(make = function() {
      list(fit = data.frame(x = 1:2, row.names = c("p", "q")), SE = 1:2)
    }, flag = TRUE),
    one_row = list(make = function() {
      list(fit = data.frame(x = 1), Estimate = 1L)
    }, flag = TRUE),
    # What is refused before anything changes.
    matrix = list(make = function() matrix(1:4, 2), flag = TRUE),
    tables = list(make = function() {
      list(a = data.frame(Estimate = 1L), b = data.frame(Estimate = 2L))
    }, flag = TRUE),
    element = list(make = function() list(Estimate = 1L, f = mean), flag = TRUE),
    posixlt = list(make = function() {
      list(Estimate = 1:2, when = as.POSIXlt(c("2024-01-01", "2024-01-02"),
        tz = "UTC"))
    }, flag = TRUE),
    unnamed = list(make = function() c(1L, 2L), flag = TRUE),
    fits = list(make = function() list(m1 = lm(dist ~ speed, cars)), flag = TRUE),
    s4_fit = list(make = function() {
      methods::new("quillotFuzzFit", coef = c(a = 1))
    }, flag = TRUE),
    bytes_name = list(make = function() {
      l <- list(Estimate = 1:2, x = NULL)
      names(l)[2] <- `Encoding<-`(rawToChar(as.raw(c(0x63, 0x61, 0x66, 0xe9))),
        "bytes")
      l
    }, flag = TRUE),
    flag_long = list(make = unshared_table,
      flag = if (.Machine$sizeof.pointer == 8) seq_len(2^31) else 1:2)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    want <- model_normalise(case$make(), case$flag)
    table <- case$make()
    gctorture(TRUE)
    got <- capture(quillotParFixedDf(table, case$flag))
    gctorture(FALSE)
    expect_identical(got$error, want$error, label = name)
    expect_identical(got$value, want$value, label = name)
    expect_identical(visible(table), visible(want$after), label = name)
  }
  expect_identical(shared, c(0.5, 1.5))

  old <- options(warn = 2)
  on.exit(options(old))
  table <- list(Estimate = 1:2, SE = c(1 + 1i, 2))
  gctorture(TRUE)
  got <- capture(quillotParFixedDf(table), warnings = FALSE)
  gctorture(FALSE)
  expect_identical(
    got$error, "(converted from warning) imaginary parts discarded in coercion"
  )
  expect_identical(table, list(Estimate = c(`1` = 1, `2` = 2), SE = c(1 + 1i, 2)))
  options(old)

  # A handler that changes the table and its row names in place (with the
  # tests' own helpers, helper-altrep.R): passes again.
  skip_if_no_inplace()
  tb <- data.frame(Estimate = c(1 + 1i, 2), SE = 3:4)
  acted <- FALSE
  gctorture(TRUE)
  withCallingHandlers(quillotParFixedDf(tb), warning = function(w) {
    if (!acted) {
      inplace_set(tb, "SE", 5:6)
      inplace_attr(tb, "row.names", c("ka", "cl"))
    }
    acted <<- TRUE
    invokeRestart("muffleWarning")
  })
  gctorture(FALSE)
  expect_identical(lapply(tb, identity),
    list(Estimate = c(ka = 1, cl = 2), SE = c(ka = 5, cl = 6)))

  # ALTREP objects whose reads run R code: a shared column copied to be named
  # (data.frame() leaves it shared), the list's names and an element's names
  # read, the flag.
  reads <- 0L
  count <- function() reads <<- reads + 1L
  df <- data.frame(Estimate = lazy(c(0.5, 1), count), SE = c(0.1, 0.2),
    row.names = c("ka", "cl"))
  est <- c(0.5, 1)
  names(est) <- lazy(c("ka", "cl"), count)
  tb <- list(est, c(0.1, 0.2))
  names(tb) <- lazy(c("Estimate", "SE"), count)
  flag <- lazy(TRUE, count)
  reads <- 0L
  gctorture(TRUE)
  quillotParFixedDf(df)
  quillotParFixedDf(tb, flag)
  gctorture(FALSE)
  expect_gt(reads, 0L)
  expect_identical(df$Estimate, c(ka = 0.5, cl = 1))
  expect_identical(tb$SE, c(ka = 0.1, cl = 0.2))
})
