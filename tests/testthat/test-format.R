# quillotFormat(): the exact text of every kind of cell, the side-by-side
# table of several fits, tables read back from CSV and SQLite, the report
# tools the result goes to, and every error.

# Five rows in the columns of quillotTable(): a log-normal parameter with a
# CV (and its SD, which the CV takes precedence over), a huge estimate with
# an SD only, a tiny one without a random effect and with an NA bound, a
# random effect without a fixed effect, and the residual error.
format_fixture <- function() {
  data.frame(
    Parameter = c("Ka", "V", "Ke", "eta_Q", "sigma"),
    Estimate = c(0.916291, 123456789, 0.000123456, NA, 0.05),
    SE = c(0.2, 1e7, 0.00002, NA, NA),
    "%RSE" = c(21.83, 8.1, 16.2, NA, NA),
    "Back-transformed" = c(2.5, 123456789, 0.000123456, NA, 0.05),
    "CI Lower" = c(1.6893, 103856789, 0.0000834, NA, NA),
    "CI Upper" = c(3.6998, 143056789, NA, NA, NA),
    "BSV(CV%)" = c(71.62, NA, NA, NA, NA),
    "BSV(SD)" = c(0.6277, 0.167, NA, 0.3, NA),
    "Shrink(SD)%" = c(-0.857, 12.34, NA, 25, NA),
    "CI Level" = 0.95,
    row.names = c("lKa", "V", "Ke", "Q", "sigma"),
    check.names = FALSE
  )
}

format_expected <- function() {
  data.frame(
    Parameter = c("Ka", "V", "Ke", "eta_Q", "sigma"),
    "Estimate (95% CI)" = c("2.50 (1.69, 3.70)",
      "1.23e+08 (1.04e+08, 1.43e+08)", "0.000123 (8.34e-05, )", "", "0.0500"),
    "%RSE" = c("21.8", "8.1", "16.2", "", ""),
    BSV = c("71.6 %", "0.167 (SD)", "", "0.300 (SD)", ""),
    Shrinkage = c("-0.9 %", "12.3 %", "", "25.0 %", ""),
    check.names = FALSE
  )
}

# A table in the full set of columns, NA wherever a column is not given.
schema_table <- function(...) {
  given <- list(...)
  n <- length(given[[1L]])
  columns <- list(Parameter = paste0("p", seq_len(n)), Estimate = NA_real_,
    SE = NA_real_, "%RSE" = NA_real_, "Back-transformed" = NA_real_,
    "CI Lower" = NA_real_, "CI Upper" = NA_real_, "BSV(CV%)" = NA_real_,
    "BSV(SD)" = NA_real_, "Shrink(SD)%" = NA_real_, "CI Level" = 0.95)
  columns[names(given)] <- given
  data.frame(lapply(columns, rep_len, n), check.names = FALSE)
}

# The condition's call and message, to compare both whole.
format_error <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = function(e) list(call = conditionCall(e),
    message = conditionMessage(e)))
}

# RSQLite and flextable (through gdtools, fonts and graphics libraries) load
# compiled code that is not ours, and valgrind would check that rather than
# quillot's; they hand quillotFormat() and the routine nothing that the
# other tests do not. tools/valgrind.sh sets QUILLOT_VALGRIND.
skip_under_valgrind <- function(pkg) {
  skip_if(identical(Sys.getenv("QUILLOT_VALGRIND"), "true"),
    paste(pkg, "is not loaded under valgrind"))
}

# Walks a list of cases, each an `x` and the message of its error, which
# must carry the call as written.
expect_refused <- function(cases) {
  for (case in cases) {
    x <- case[[1L]]
    expect_identical(format_error(quillotFormat(x)),
      list(call = quote(quillotFormat(x)), message = case[[2L]]),
      info = case[[2L]])
  }
}

test_that("a table becomes the cells a report shows, and is not changed", {
  tb <- format_fixture()
  out <- quillotFormat(tb)
  expect_identical(out, format_expected())
  expect_identical(class(out), "data.frame")
  expect_identical(tb, format_fixture())

  # `digits` reaches the estimates, the bounds and the SDs; the percentages
  # keep their one decimal.
  expected <- format_expected()
  expected[[2L]] <- c("2.5 (1.7, 3.7)", "1.2e+08 (1.0e+08, 1.4e+08)",
    "0.00012 (8.3e-05, )", "", "0.050")
  expected$BSV <- c("71.6 %", "0.17 (SD)", "", "0.30 (SD)", "")
  expect_identical(quillotFormat(format_fixture(), digits = 2), expected)
  expect_identical(quillotFormat(format_fixture(), digits = 3L),
    format_expected())
})

test_that("figures keep `digits` significant digits, scientific far from 1", {
  cases <- list(
    list(2.5, 3, "2.50"),
    list(-2.5, 3, "-2.50"),
    list(100, 3, "100"),
    list(1234.5, 3, "1230"),
    list(9.999, 3, "10.0"),
    list(0.000123456, 3, "0.000123"),
    list(0.0000123456, 3, "1.23e-05"),
    list(1e-10, 3, "1.00e-10"),
    list(123456, 3, "123000"),
    list(999999.9, 3, "1.00e+06"),
    list(123456789, 3, "1.23e+08"),
    list(-123456789, 3, "-1.23e+08"),
    list(1e10, 3, "1.00e+10"),
    list(0, 3, "0"),
    list(-0, 3, "0"),
    list(Inf, 3, "Inf"),
    list(-Inf, 3, "-Inf"),
    list(NaN, 3, ""),
    list(NA_real_, 3, ""),
    list(2.7, 1, "3"),
    list(0.000123456, 1, "0.0001"),
    list(2.5, 5, "2.5000"),
    list(123456789, 5, "1.2346e+08"),
    list(1 / 3, 22, "0.3333333333333333148296")
  )
  for (case in cases) {
    tb <- schema_table("Back-transformed" = case[[1L]], "BSV(SD)" = case[[1L]])
    out <- quillotFormat(tb, digits = case[[2L]])
    info <- paste(format(case[[1L]]), case[[2L]])
    expect_identical(out[["Estimate (95% CI)"]], case[[3L]], info = info)
    expect_identical(out$BSV,
      if (nzchar(case[[3L]])) paste(case[[3L]], "(SD)") else "", info = info)
  }
})

test_that("percentages have one decimal, whatever `digits`", {
  values <- c(42.16, -0.857, -0.04, 0, 99.96, 1e7, -Inf, Inf, NA)
  shown <- c("42.2", "-0.9", "0.0", "0.0", "100.0", "1.0e+07", "-Inf", "Inf",
    "")
  with_sign <- ifelse(nzchar(shown), paste(shown, "%"), "")
  tb <- schema_table("%RSE" = values, "BSV(CV%)" = values,
    "Shrink(SD)%" = values)
  for (digits in c(1, 5)) {
    out <- quillotFormat(tb, digits = digits)
    expect_identical(out[["%RSE"]], shown)
    expect_identical(out$BSV, with_sign)
    expect_identical(out$Shrinkage, with_sign)
  }
})

test_that("an estimate cell shows what is known of the estimate and bounds", {
  tb <- schema_table(
    "Back-transformed" = c(1.59, 1.59, 1.59, NA, 1.59, NA),
    "CI Lower" = c(1.08, NA, 1.08, 1.08, NA, NA),
    "CI Upper" = c(2.35, 2.35, NA, 2.35, NA, NA)
  )
  expect_identical(quillotFormat(tb)[["Estimate (95% CI)"]],
    c("1.59 (1.08, 2.35)", "1.59 (, 2.35)", "1.59 (1.08, )",
      "(1.08, 2.35)", "1.59", ""))
  tb <- schema_table("Back-transformed" = 1.59, "CI Lower" = 0,
    "CI Upper" = Inf)
  expect_identical(quillotFormat(tb)[["Estimate (95% CI)"]],
    "1.59 (0, Inf)")
})

test_that("the header gives the level as a percentage without trailing zeros", {
  cases <- list(
    list(0.95, "Estimate (95% CI)"),
    list(0.9, "Estimate (90% CI)"),
    list(0.8, "Estimate (80% CI)"),
    list(0.975, "Estimate (97.5% CI)"),
    list(0.999, "Estimate (99.9% CI)"),
    list(0.5, "Estimate (50% CI)"),
    list(1 - 0.05 / 3, "Estimate (98.33333333% CI)")
  )
  for (case in cases) {
    tb <- schema_table("Back-transformed" = c(1, 2), "CI Level" = case[[1L]])
    expect_identical(names(quillotFormat(tb))[2L], case[[2L]],
      info = format(case[[1L]]))
  }
})

test_that("levels equal as all.equal() compares them are one level", {
  # 0.9 + 0.05 is not 0.95 in binary; a level read back from a file may
  # differ from the one stored in its last digits.
  tb <- schema_table("Back-transformed" = c(1, 2, 3),
    "CI Level" = c(0.95, 0.9 + 0.05, 0.95 * (1 + 1e-9)))
  expect_identical(names(quillotFormat(tb))[2L], "Estimate (95% CI)")
})

test_that("the kind of the bounds heads the column with the level", {
  # "CI Method" as quillotTable() writes it, read back as text, as a factor
  # and as a column of NA (logical, as read.csv() makes it); a table made
  # without it keeps the plain header.
  cases <- list(
    list(c("Wald", "Wald", "chi-square"), "Estimate (95% CI, Wald/chi-square)"),
    list(c("bootstrap percentile", NA, "bootstrap percentile"),
      "Estimate (95% CI, bootstrap percentile)"),
    list(factor(c("profile", "profile", NA)), "Estimate (95% CI, profile)"),
    list(c(NA, NA, NA), "Estimate (95% CI)"),
    list(NULL, "Estimate (95% CI)")
  )
  for (case in cases) {
    tb <- schema_table("Back-transformed" = c(1, 2, 3))
    tb[["CI Method"]] <- case[[1L]]
    expect_identical(names(quillotFormat(tb))[2L], case[[2L]],
      info = case[[2L]])
  }
  tb <- schema_table("Back-transformed" = c(1, 2))
  tb[["CI Method"]] <- I(list("Wald", 1))
  expect_error(quillotFormat(tb), paste(
    "Column \"CI Method\" of `x` is an object of class \"AsIs\"; it must",
    "name the kind of each row's bounds, as text."), fixed = TRUE)
})

test_that("only the needed columns must be there; the others give empty cells", {
  tb <- data.frame(
    Parameter = factor(c("Ka", "Cl")),
    "Back-transformed" = c(1.5, 2),
    "CI Lower" = c(1, NA),
    "CI Upper" = c(2, NA),
    "CI Level" = 0.9,
    # Not read: which of its rows hold a CV and which an SD is not said.
    "BSV(CV% or SD)" = c(30, 0.2),
    Estimate = c("text", "is not read"),
    check.names = FALSE
  )
  expect_identical(quillotFormat(tb), data.frame(
    Parameter = c("Ka", "Cl"),
    "Estimate (90% CI)" = c("1.50 (1.00, 2.00)", "2.00"),
    "%RSE" = c("", ""), BSV = c("", ""), Shrinkage = c("", ""),
    check.names = FALSE
  ))
})

test_that("the tables of several fits sit side by side, matched by parameter", {
  # The second fit has a parameter the first lacks, lacks three the first
  # has, another level, and labels two of its parameters alike.
  second <- schema_table(
    Parameter = c("CL", "Ka", "sigma", "Ka"),
    "Back-transformed" = c(3.2, 2.1, 0.06, 0.4),
    "CI Lower" = c(2.9, 1.5, NA, 0.2),
    "CI Upper" = c(3.5, 2.9, NA, 0.8),
    "CI Level" = 0.9
  )
  out <- quillotFormat(list(m1 = format_fixture(), m2 = second))
  expect_identical(out, data.frame(
    Parameter = c("Ka", "V", "Ke", "eta_Q", "sigma", "CL", "Ka"),
    "m1: Estimate (95% CI)" = c(format_expected()[["Estimate (95% CI)"]],
      "", ""),
    "m2: Estimate (90% CI)" = c("2.10 (1.50, 2.90)", "", "", "", "0.0600",
      "3.20 (2.90, 3.50)", "0.400 (0.200, 0.800)"),
    check.names = FALSE
  ))

  # The order of the list gives the order of the rows.
  out <- quillotFormat(list(m2 = second, m1 = format_fixture()), digits = 2)
  expect_identical(out$Parameter,
    c("CL", "Ka", "sigma", "Ka", "V", "Ke", "eta_Q"))
  expect_identical(out[["m1: Estimate (95% CI)"]],
    c("", "2.5 (1.7, 3.7)", "0.050", "", "1.2e+08 (1.0e+08, 1.4e+08)",
      "0.00012 (8.3e-05, )", ""))

  expected <- format_expected()[c("Parameter", "Estimate (95% CI)")]
  names(expected)[2L] <- "only: Estimate (95% CI)"
  expect_identical(quillotFormat(list(only = format_fixture())), expected)
})

test_that("a table read back from CSV formats as the table stored", {
  path <- tempfile(fileext = ".csv")
  on.exit(unlink(path))
  write.csv(format_fixture(), path)
  back <- read.csv(path, check.names = FALSE, row.names = 1)
  # As read, and normalised.
  expect_identical(quillotFormat(back), format_expected())
  quillotParFixedDf(back)
  expect_identical(quillotFormat(back), format_expected())
  # Without its row names, which the table does not need.
  expect_identical(quillotFormat(read.csv(path, check.names = FALSE)),
    format_expected())
  # With the names that read.csv() makes by default.
  expect_identical(format_error(quillotFormat(read.csv(path)))$message,
    paste("`x` lacks the columns \"Back-transformed\", \"CI Lower\",",
      "\"CI Upper\", \"CI Level\"; quillotFormat() needs \"Parameter\",",
      "\"Back-transformed\", \"CI Lower\", \"CI Upper\", \"CI Level\".",
      "It has \"Back.transformed\", \"CI.Lower\", \"CI.Upper\", \"CI.Level\":",
      "read it back with check.names = FALSE, which keeps the names as written."))
})

test_that("a table read back from SQLite formats as the table stored", {
  skip_under_valgrind("RSQLite")
  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  DBI::dbWriteTable(con, "fixture", format_fixture(), row.names = TRUE)
  back <- DBI::dbReadTable(con, "fixture", row.names = TRUE,
    check.names = FALSE)
  quillotParFixedDf(back)
  expect_identical(quillotFormat(back), format_expected())
  # Without row names: they come back as a column, which is not read.
  expect_identical(
    quillotFormat(DBI::dbReadTable(con, "fixture", check.names = FALSE)),
    format_expected())
})

test_that("tibbles and data.tables format as data frames do", {
  skip_if_not_installed("tibble")
  skip_if_not_installed("data.table")
  expect_identical(quillotFormat(tibble::as_tibble(format_fixture())),
    format_expected())
  expect_identical(quillotFormat(data.table::as.data.table(format_fixture())),
    format_expected())
  expect_identical(
    quillotFormat(list(m1 = tibble::as_tibble(format_fixture())))[[2L]],
    format_expected()[[2L]])
})

test_that("knitr::kable() shows the cells as they are", {
  skip_if_not_installed("knitr")
  out <- quillotFormat(format_fixture())
  lines <- as.character(knitr::kable(out, format = "pipe"))
  cells <- lapply(strsplit(lines, "|", fixed = TRUE),
    function(line) trimws(line[-1L]))
  expect_identical(cells[[1L]], names(out))
  expect_identical(length(cells), nrow(out) + 2L)
  for (i in seq_len(nrow(out))) {
    expect_identical(cells[[i + 2L]], unname(unlist(out[i, ])), info = i)
  }
})

test_that("flextable::flextable() takes the result as it is", {
  skip_under_valgrind("flextable")
  skip_if_not_installed("flextable")
  out <- quillotFormat(format_fixture())
  ft <- flextable::flextable(out)
  expect_identical(ft$col_keys, names(out))
  expect_identical(flextable::nrow_part(ft, "body"), nrow(out))
  expect_identical(ft$body$dataset, out)
})

test_that("what is not a table or a named list of tables is refused", {
  fit <- lm(dist ~ speed, cars)
  needed <- "`x` must be a parameter table (a data frame, as quillotTable() returns) or a named list of them; it is"
  cases <- list(
    list(fit, paste(needed, "an object of class \"lm\". A model fit's table",
      "is built with quillotTable(): quillotFormat(quillotTable(fit)).")),
    list(table(c("a", "b")), paste(needed, "an object of class \"table\".")),
    list(coef(summary(fit)), paste(needed, "a 2 x 4 double matrix.")),
    list(NULL, paste(needed, "NULL.")),
    list("Ka", paste(needed, "a character vector of length 1.")),
    list(list(), "`x` is an empty list; give a parameter table, or a named list of them, one for each fit."),
    list(list(format_fixture(), format_fixture()),
      "`x` is a list without names; name the tables, list(m1 = tb1, m2 = tb2), since the names head the columns."),
    list(list(m1 = format_fixture(), format_fixture(), format_fixture()),
      "Every table in the list `x` must be named, since the names head the columns; elements 2, 3 are not."),
    list(stats::setNames(list(format_fixture(), format_fixture()), c("m1", NA)),
      "Every table in the list `x` must be named, since the names head the columns; element 2 is not."),
    list(list(m1 = format_fixture(), m1 = format_fixture()),
      "`x` names \"m1\" more than once; each table needs a name of its own, since the names head the columns."),
    list(list(m1 = format_fixture(), m2 = fit),
      paste("`x[[\"m2\"]]` is an object of class \"lm\", not a parameter table",
        "(a data frame). A model fit's table is built with quillotTable():",
        "quillotFormat(lapply(fits, quillotTable)).")),
    list(list(m1 = list(a = format_fixture())),
      "`x[[\"m1\"]]` is a list of 1 element, not a parameter table (a data frame)."),
    list(list(m1 = format_fixture(), m2 = format_fixture()[-match("CI Level", names(format_fixture()))]),
      "`x[[\"m2\"]]` lacks the column \"CI Level\"; quillotFormat() needs \"Parameter\", \"Back-transformed\", \"CI Lower\", \"CI Upper\", \"CI Level\". If its bounds are 95% bounds, x[[\"m2\"]][[\"CI Level\"]] <- 0.95 says so.")
  )
  expect_refused(cases)
})

test_that("a table that cannot be shown is refused, naming the column", {
  with_column <- function(name, value) {
    x <- format_fixture()
    x[[name]] <- value
    x
  }
  cases <- list(
    list(format_fixture()[names(format_fixture()) != "CI Level"],
      "`x` lacks the column \"CI Level\"; quillotFormat() needs \"Parameter\", \"Back-transformed\", \"CI Lower\", \"CI Upper\", \"CI Level\". If its bounds are 95% bounds, x[[\"CI Level\"]] <- 0.95 says so."),
    list(format_fixture()[c("Parameter", "Back-transformed", "CI Level")],
      "`x` lacks the columns \"CI Lower\", \"CI Upper\"; quillotFormat() needs \"Parameter\", \"Back-transformed\", \"CI Lower\", \"CI Upper\", \"CI Level\"."),
    list(with_column("CI Level", NA),
      "\"CI Level\" of `x` is NA on every row; the header needs the confidence level of the bounds. If its bounds are 95% bounds, x[[\"CI Level\"]] <- 0.95 says so."),
    list(with_column("CI Level", c(0.95, 0.95, NA, 0.95, NA)),
      "\"CI Level\" of `x` is NA in rows 3, 5 (\"Ke\", \"sigma\"); every row needs the confidence level of its bounds, which the header shows."),
    list(with_column("CI Level", c(0.95, 0.95, 0.95, 0.95, NA)),
      "\"CI Level\" of `x` is NA in row 5 (\"sigma\"); every row needs the confidence level of its bounds, which the header shows."),
    list(with_column("CI Level", c(0.95, 0.9, 0.95, 0.95, 0.95)),
      "\"CI Level\" of `x` differs between rows (0.95, 0.9); the header shows one level, so every row's bounds must be of that level."),
    # Levels that differ beyond all.equal()'s tolerance, each shown once.
    list(with_column("CI Level", c(0.95, 0.9, 0.9 + 1e-12, 0.95 + 1e-7, 0.95)),
      "\"CI Level\" of `x` differs between rows (0.95, 0.9, 0.9500001); the header shows one level, so every row's bounds must be of that level."),
    list(with_column("CI Level", 95),
      "\"CI Level\" of `x` must be strictly between 0 and 1, such as 0.95; it is 95."),
    list(with_column("CI Level", 1),
      "\"CI Level\" of `x` must be strictly between 0 and 1, such as 0.95; it is 1."),
    list(with_column("CI Level", "95%"),
      "Column \"CI Level\" of `x` is a character vector of length 5; it must hold numbers."),
    list(with_column("CI Lower", as.character(format_fixture()[["CI Lower"]])),
      "Column \"CI Lower\" of `x` is a character vector of length 5; it must hold numbers."),
    list(with_column("%RSE", factor(format_fixture()[["%RSE"]])),
      "Column \"%RSE\" of `x` is an object of class \"factor\"; it must hold numbers."),
    list(with_column("Parameter", I(as.list(format_fixture()$Parameter))),
      "Column \"Parameter\" of `x` is an object of class \"AsIs\"; it must hold the parameters' names, as text."),
    list(format_fixture()[0L, ],
      "`x` has no rows, so no \"CI Level\" to show in the header.")
  )
  expect_refused(cases)
})

test_that("`digits` must be a whole number from 1 to 22", {
  cases <- list(
    list(0, "0"), list(23, "23"), list(2.5, "2.5"), list(-1L, "-1L"),
    list(NA, "NA"), list(NA_real_, "NA_real_"), list(Inf, "Inf"),
    list("3", "\"3\""), list(TRUE, "TRUE"), list(c(2, 3), "c(2, 3)"),
    list(NULL, "NULL")
  )
  for (case in cases) {
    digits <- case[[1L]]
    expect_identical(format_error(quillotFormat(format_fixture(), digits)),
      list(call = quote(quillotFormat(format_fixture(), digits)),
        message = paste0("`digits` must be a single whole number from 1 to 22, such as 3; it is ",
          case[[2L]], ".")),
      info = case[[2L]])
  }
})
