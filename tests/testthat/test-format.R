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
    "%RSE" = c(4.7, 19.0, NA, 50),
    "CI Level" = 0.9
  )
  out <- quillotFormat(list(m1 = format_fixture(), m2 = second))
  # Without the random effects' tables, sigma has an Estimate like any
  # fixed effect and stays among them; eta_Q, a random effect without one,
  # comes after them.
  expected <- format_expected()
  expect_identical(out, data.frame(
    Parameter = c("Ka", "V", "Ke", "sigma", "CL", "Ka", "eta_Q"),
    "m1: Estimate (95% CI)" = c(expected[[2L]], "", "")[c(1:3, 5L, 6L, 6L, 4L)],
    "m1: %RSE" = c(expected[["%RSE"]], "")[c(1:3, 5L, 6L, 6L, 4L)],
    "m1: BSV" = c(expected$BSV, "")[c(1:3, 5L, 6L, 6L, 4L)],
    "m1: Shrinkage" = c(expected$Shrinkage, "")[c(1:3, 5L, 6L, 6L, 4L)],
    "m2: Estimate (90% CI)" = c("2.10 (1.50, 2.90)", "", "", "0.0600",
      "3.20 (2.90, 3.50)", "0.400 (0.200, 0.800)", ""),
    "m2: %RSE" = c("19.0", "", "", "", "4.7", "50.0", ""),
    "m2: BSV" = rep("", 7L), "m2: Shrinkage" = rep("", 7L),
    check.names = FALSE
  ))

  # The order of the list gives the order of the rows.
  out <- quillotFormat(list(m2 = second, m1 = format_fixture()), digits = 2,
    columns = "Estimate")
  expect_identical(out$Parameter,
    c("CL", "Ka", "sigma", "Ka", "V", "Ke", "eta_Q"))
  expect_identical(out[["m1: Estimate (95% CI)"]],
    c("", "2.5 (1.7, 3.7)", "0.050", "", "1.2e+08 (1.0e+08, 1.4e+08)",
      "0.00012 (8.3e-05, )", ""))

  expected <- format_expected()[c(1:3, 5L, 4L), c("Parameter",
    "Estimate (95% CI)")]
  names(expected)[2L] <- "only: Estimate (95% CI)"
  row.names(expected) <- NULL
  expect_identical(
    quillotFormat(list(only = format_fixture()), columns = "Estimate"),
    expected)
  # `columns` keeps the order it is given in, for one table too.
  expect_identical(names(quillotFormat(format_fixture(),
      columns = c("Shrinkage", "Estimate"))),
    c("Parameter", "Shrinkage", "Estimate (95% CI)"))
})

# The random effects of format_fixture()'s fit, as quillotRandom() gives
# them: Ka's SD (the fixture's BSV(SD) of lKa), V's, an SD of Ka between
# occasions, their correlation, the random effect without a fixed effect
# and the residual error.
random_fixture <- function() {
  data.frame(
    Group = c("ID", "ID", "ID", "ID", "OCC", "Residual"),
    Term = c("lKa", "V", "Cor(lKa,V)", "Q", "lKa", "sigma"),
    Estimate = c(0.6277, 0.167, -0.25, 0.3, 0.2, 0.05),
    SE = NA_real_,
    "%RSE" = c(23.64, 30, 80, 40, 50, 10),
    "CI Lower" = c(0.4, 0.1, -0.7, 0.2, 0.1, 0.04),
    "CI Upper" = c(1.0, 0.3, 0.33, 0.5, 0.4, 0.06),
    "CI Level" = 0.95,
    "CI Method" = "Wald",
    check.names = FALSE
  )
}

# CV% of a log-normal SD, by hand.
cv_text <- function(omega) sprintf("%.1f", 100 * sqrt(exp(omega^2) - 1))

test_that("with its random effects, a table has the layout of a PK report", {
  out <- quillotFormat(format_fixture(), random = random_fixture())
  expect_identical(out, data.frame(
    Parameter = c("Ka", "V", "Ke", "BSV(CV%) Ka", "BSV(SD) V", "Cor(lKa,V)",
      "BSV(SD) eta_Q", "BSV(CV%) Ka | OCC", "sigma"),
    "Estimate (95% CI, Wald)" = c(format_expected()[[2L]][1:3],
      sprintf("%s (%s, %s)", cv_text(0.6277), cv_text(0.4), cv_text(1)),
      "0.167 (0.100, 0.300)", "-0.250 (-0.700, 0.330)",
      "0.300 (0.200, 0.500)",
      sprintf("%s (%s, %s)", cv_text(0.2), cv_text(0.1), cv_text(0.4)),
      "0.0500 (0.0400, 0.0600)"),
    "%RSE" = c("21.8", "8.1", "16.2", "23.6", "30.0", "80.0", "40.0", "50.0",
      "10.0"),
    Shrinkage = c("", "", "", "-0.9 %", "12.3 %", "", "25.0 %", "", ""),
    check.names = FALSE
  ))
  # The BSV column where `columns` asks for it; the table is not changed.
  rt <- random_fixture()
  out <- quillotFormat(format_fixture(), random = rt, columns = c("Estimate",
    "BSV"))
  expect_identical(out$BSV, c("71.6 %", "0.167 (SD)", "", rep("", 5L), ""))
  expect_identical(rt, random_fixture())

  # An SD that is not the parameter row's (another value) belongs to another
  # random effect: no shrinkage, its group in the label; the row's own SD
  # keeps a row of its own, without bounds.
  rt$Estimate[2L] <- 0.2
  out <- quillotFormat(format_fixture(), random = rt)
  expect_identical(out$Parameter[4:9], c("BSV(CV%) Ka", "BSV(SD) V | ID",
    "Cor(lKa,V)", "BSV(SD) eta_Q", "BSV(CV%) Ka | OCC", "BSV(SD) V"))
  expect_identical(out[["Estimate (95% CI, Wald)"]][c(5L, 9L)],
    c("0.200 (0.100, 0.300)", "0.167"))
  expect_identical(out$Shrinkage[4:9],
    c("-0.9 %", "", "", "25.0 %", "", "12.3 %"))
})

# The three numbers of an "estimate (lower, upper)" cell.
cell_numbers <- function(cell) {
  as.numeric(strsplit(cell, "[ (),]+")[[1L]])
}

test_that("a log-normal parameter's random effect shows nlme's SD as a CV", {
  fit <- fit_of("nlme_theoph")
  tb <- quillotTable(fit, transform = exp)
  out <- quillotFormat(tb, random = quillotRandom(fit))
  ci <- nlme::intervals(fit, which = "var-cov")
  omega <- ci$reStruct$Subject[, c("est.", "lower", "upper")]
  cv <- round(100 * sqrt(exp(as.matrix(omega)^2) - 1), 1)
  expect_identical(out$Parameter,
    c("lKe", "lKa", "lCl", "BSV(CV%) lKa", "BSV(CV%) lCl", "sigma"))
  for (i in 1:2) {
    expect_identical(cell_numbers(out[[2L]][3L + i]), unname(cv[i, ]))
  }
  expect_identical(cell_numbers(out[[2L]][6L]),
    unname(signif(ci$sigma[c("est.", "lower", "upper")], 3)))
  shrink <- 100 * (1 - apply(nlme::ranef(fit), 2, sd) /
    omega[c("sd(lKa)", "sd(lCl)"), "est."])
  expect_identical(out$Shrinkage[4:5], sprintf("%.1f %%", shrink))
})

test_that("the random effects of nested groups are labelled by level", {
  fit <- fit_of("nlme_nested")
  tb <- quillotTable(fit)
  rt <- quillotRandom(fit)
  out <- quillotFormat(tb, random = rt, digits = 4)
  ci <- nlme::intervals(fit, which = "var-cov")$reStruct
  # nlme's first group is Type, whose SD the table gives; Plant's is the
  # inner level.
  expect_identical(out$Parameter,
    c("Asym", "lrc", "c0", "BSV(SD) Asym", "BSV(SD) Asym | Plant", "sigma"))
  for (level in c("Type", "Plant")) {
    expect_identical(
      cell_numbers(out[[2L]][match(level, c("Type", "Plant")) + 3L]),
      unname(signif(unlist(ci[[level]]["sd(Asym)", c("est.", "lower",
        "upper")]), 4)), info = level)
  }
  expect_identical(out$Shrinkage[4:5],
    c(sprintf("%.1f %%", tb["Asym", "Shrink(SD)%"]), ""))

  # The table of the inner level: Plant's SD is the parameter row's.
  tb <- quillotTable(fit, group = "Plant")
  out <- quillotFormat(tb, random = rt)
  expect_identical(out$Parameter[4:5],
    c("BSV(SD) Asym | Type", "BSV(SD) Asym"))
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
    quillotFormat(list(m1 = tibble::as_tibble(format_fixture()))),
    quillotFormat(list(m1 = format_fixture())))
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
    expect_identical(
      format_error(quillotFormat(format_fixture(), digits = digits)),
      list(call = quote(quillotFormat(format_fixture(), digits = digits)),
        message = paste0("`digits` must be a single whole number from 1 to 22, such as 3; it is ",
          case[[2L]], ".")),
      info = case[[2L]])
  }
})

# Three fits of a model-development run, each with its tables: the base
# model, CL on weight (nlme names its intercept "lCl.(Intercept)"), and
# another residual error model; and the runs' table, by hand from logLik().
development_run <- function() {
  skip_if_not_installed("nlme")
  theoph <- function(...) {
    suppressWarnings(nlme::nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl),
      data = Theoph, random = nlme::pdDiag(lKa + lCl ~ 1), ...))
  }
  fits <- list(base = fit_of("nlme_theoph"),
    wt = theoph(fixed = list(lKe + lKa ~ 1, lCl ~ Wt),
      start = c(-2.4, 0.45, -3.2, 0)),
    power = theoph(fixed = lKe + lKa + lCl ~ 1,
      weights = nlme::varConstPower(const = 0.5, power = 0.5),
      start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2)))
  tables <- lapply(fits, function(fit) {
    quillotTable(fit, transform = function(x) x)
  })
  models <- data.frame(Model = names(fits), Estimation = "ML",
    Observations = vapply(fits, stats::nobs, 1L), Subjects = 12,
    Parameters = vapply(fits, function(f) attr(logLik(f), "df"), 1),
    OFV = -2 * vapply(fits, function(f) as.numeric(logLik(f)), 1),
    AIC = vapply(fits, AIC, 1), BIC = vapply(fits, BIC, 1))
  list(fits = fits, tables = tables, random = lapply(fits, quillotRandom),
    models = models)
}

test_that("a model-development run lines up fit by fit, with its run rows", {
  run <- development_run()
  out <- quillotFormat(run$tables, random = run$random, models = run$models,
    columns = c("Estimate", "%RSE"))
  expect_identical(out$Parameter, c("lKe", "lKa", "lCl", "lCl.Wt",
    "BSV(SD) lKa", "BSV(SD) lCl", "sigma", "const", "power", "OFV",
    "\u0394OFV", "Parameters", "AIC", "BIC", "Observations", "Subjects"))
  expect_identical(names(out), c("Parameter",
    paste0(rep(c("base", "wt", "power"), each = 2L), ": ",
      c("Estimate (95% CI, Wald)", "%RSE"))))
  # lCl.(Intercept) of the fit with weight sits on lCl's row.
  expect_identical(cell_numbers(out[["wt: Estimate (95% CI, Wald)"]][3L]),
    unname(signif(nlme::intervals(run$fits$wt, which = "fixed")$fixed[
      "lCl.(Intercept)", c("est.", "lower", "upper")], 3)))
  expect_identical(out[["base: Estimate (95% CI, Wald)"]][c(4L, 8L, 9L)],
    c("", "", ""))
  ll <- vapply(run$fits, function(f) as.numeric(logLik(f)), 1)
  expect_identical(out[["power: Estimate (95% CI, Wald)"]][10:16], c(
    sprintf("%.2f", -2 * ll[[3L]]),
    sprintf("%.2f", -2 * ll[[3L]] + 2 * ll[[1L]]), "8",
    sprintf("%.2f", AIC(run$fits$power)), sprintf("%.2f", BIC(run$fits$power)),
    "132", "12"))
  expect_identical(out[["base: Estimate (95% CI, Wald)"]][11L], "0.00")
  expect_identical(out[["base: %RSE"]][10:16], rep("", 7L))

  # The same, stored fit by fit in one SQLite table with the names in a
  # column, and read back: the rows have lost their names.
  skip_under_valgrind("RSQLite")
  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  for (model in names(run$tables)) {
    tb <- run$tables[[model]]
    DBI::dbWriteTable(con, "parameters",
      cbind(Model = model, Name = row.names(tb), tb), append = TRUE)
    DBI::dbWriteTable(con, "random", cbind(Model = model, run$random[[model]]),
      append = TRUE)
  }
  DBI::dbWriteTable(con, "models", run$models)
  back <- DBI::dbReadTable(con, "parameters", check.names = FALSE)
  random <- DBI::dbReadTable(con, "random", check.names = FALSE)
  expect_identical(
    quillotFormat(back, random = random,
      models = DBI::dbReadTable(con, "models"), columns = c("Estimate", "%RSE")),
    out)
  expect_identical(quillotFormat(back, random = split(random, random$Model)),
    quillotFormat(run$tables, random = run$random))
  # Without the names, the residual error's rows are known by "Parameter"
  # where no label hides the name.
  back$Name <- NULL
  expect_identical(quillotFormat(back, random = random),
    quillotFormat(run$tables, random = run$random))
})

test_that("labels line up the rows, and tables of any class split by Model", {
  run <- development_run()
  labels <- list(
    base = c(lKe = "Ke", lKa = "Ka", lCl = "CL", sigma = "Residual SD"),
    wt = c(lKe = "Ke", lKa = "Ka", "lCl.(Intercept)" = "CL",
      lCl.Wt = "CL ~ Wt", sigma = "Residual SD"))
  tables <- Map(function(fit, labels) {
    quillotTable(fit, transform = exp, labels = labels)
  }, run$fits[1:2], labels)
  out <- quillotFormat(tables, random = run$random[1:2],
    columns = "Estimate")
  expect_identical(out$Parameter, c("Ke", "Ka", "CL", "CL ~ Wt",
    "BSV(CV%) Ka", "BSV(CV%) CL", "Residual SD"))
  expect_identical(out[[3L]][3L], quillotFormat(tables$wt)[[2L]][3L])
  stacked <- do.call(rbind, unname(Map(function(model, tb) {
    cbind(Model = model, Name = row.names(tb), tb)
  }, names(tables), tables)))
  skip_if_not_installed("tibble")
  skip_if_not_installed("data.table")
  for (x in list(stacked, tibble::as_tibble(stacked),
      data.table::as.data.table(stacked))) {
    expect_identical(quillotFormat(x, random = run$random[1:2],
      columns = "Estimate"), out, info = class(x)[1L])
  }
})

test_that("a REML fit compared with other fixed effects is warned about", {
  fits <- list(age = fit_of("lme"),
    sex = nlme::lme(distance ~ age + Sex, nlme::Orthodont,
      random = ~ age | Subject))
  tables <- lapply(fits, quillotTable)
  models <- data.frame(Model = names(fits), Estimation = "REML",
    Observations = 108, Subjects = 27, Parameters = c(6, 7),
    OFV = -2 * vapply(fits, function(f) as.numeric(logLik(f)), 1),
    AIC = vapply(fits, AIC, 1), BIC = vapply(fits, BIC, 1))
  expect_warning(out <- quillotFormat(tables, models = models),
    paste("\u0394OFV of \"sex\" against \"age\" compares REML fits with",
      "different fixed effects (or a REML fit with one of another method),",
      "whose likelihoods are not comparable; fit them by maximum likelihood",
      "(method = \"ML\") to compare them."), fixed = TRUE)
  expect_identical(out[["sex: Estimate (95% CI, Wald)"]][out$Parameter == "\u0394OFV"],
    sprintf("%.2f", 2 * as.numeric(logLik(fits$age) - logLik(fits$sex))))
  # Fitted by ML, or the same fixed effects: no warning.
  models$Estimation <- "ML"
  expect_no_warning(quillotFormat(tables, models = models))
  models$Estimation <- "REML"
  tables$sex <- tables$age
  expect_no_warning(quillotFormat(tables, models = models))
  models$Estimation <- c("REML", "ML")
  expect_warning(quillotFormat(tables, models = models), "REML fits",
    fixed = TRUE)
  models$Estimation <- NULL
  expect_no_warning(quillotFormat(tables, models = models))
})

test_that("REML fits that differ only in their residual error are compared without a warning, given `random`", {
  fits <- list(base = nlme::lme(distance ~ age, nlme::Orthodont,
      random = ~ 1 | Subject),
    sex = nlme::lme(distance ~ age, nlme::Orthodont, random = ~ 1 | Subject,
      weights = nlme::varIdent(form = ~ 1 | Sex)))
  tables <- quillotTable(fits)
  models <- quillotModel(fits)
  expect_no_warning(out <- quillotFormat(tables, models = models,
    random = quillotRandom(fits)))
  expect_identical(out[["sex: Estimate (95% CI, Wald)"]][out$Parameter == "\u0394OFV"],
    sprintf("%.2f", 2 * as.numeric(logLik(fits$base) - logLik(fits$sex))))
  # Without it, varIdent's "Female" reads as a fixed effect: the warning
  # says how to tell.
  expect_warning(quillotFormat(tables, models = models),
    paste("\u0394OFV of \"sex\" against \"base\" compares REML fits with",
      "different fixed effects (or a REML fit with one of another method),",
      "whose likelihoods are not comparable; fit them by maximum likelihood",
      "(method = \"ML\") to compare them. Without `random`, the rows that",
      "tell them apart (\"Female\") may be the residual error's, of a",
      "variance function or correlation structure, which count as fixed",
      "effects: give `random`, as quillotRandom() builds it, to tell them",
      "apart."), fixed = TRUE)
})

test_that("`random`, `models` and `columns` that do not fit are refused", {
  fit <- lm(dist ~ speed, cars)
  tb <- format_fixture()
  pair <- list(m1 = format_fixture(), m2 = format_fixture())
  models <- data.frame(Model = c("m1", "m2"), OFV = 1, Parameters = 2,
    AIC = 3, BIC = 4, Observations = 5, Subjects = 6)
  one <- "`random` must be NULL or the table of the random effects of `x` (a data frame, as quillotRandom() returns); it is"
  many <- "`random` must be NULL, a named list of tables of random effects (as quillotRandom() returns) for the models of `x`, or one such table stacked, with a \"Model\" column; it is"
  with_column <- function(x, name, value) {
    x[[name]] <- value
    x
  }
  other_level <- random_fixture()
  other_level[["CI Level"]] <- 0.9
  cases <- list(
    list(quote(quillotFormat(tb, 2)), paste(one,
      "a double vector of length 1. `digits` is given by name: quillotFormat(x, digits = 2).")),
    list(quote(quillotFormat(tb, random = fit)), paste(one,
      "an object of class \"lm\". A model fit's table is built with quillotRandom(): quillotFormat(quillotTable(fit), random = quillotRandom(fit)).")),
    list(quote(quillotFormat(tb, random = list(random_fixture()))),
      paste(one, "a list of 1 element.")),
    list(quote(quillotFormat(tb, random = random_fixture()[-2L])),
      "`random` lacks the column \"Term\"; quillotFormat() needs \"Group\", \"Term\", \"Estimate\", \"CI Lower\", \"CI Upper\", \"CI Level\"."),
    list(quote(quillotFormat(tb, random = other_level)),
      "\"CI Level\" of `random` must be that of `x`, 0.95, on every row, since their bounds share the column of the estimates; it is 0.9."),
    list(quote(quillotFormat(pair, random = random_fixture())),
      paste(many, "a data frame without a \"Model\" column.")),
    list(quote(quillotFormat(pair, random = list(m3 = random_fixture()))),
      "`random` has the random effects of \"m3\", which `x` does not have; its models are \"m1\", \"m2\"."),
    list(quote(quillotFormat(pair, random = list(random_fixture()))),
      "Every table in the list `random` must be named by the model of `x` it belongs to."),
    list(quote(quillotFormat(pair, random = list(m2 = fit))),
      "`random[[\"m2\"]]` is an object of class \"lm\", not a table of random effects (a data frame). A model fit's table is built with quillotRandom(): lapply(fits, quillotRandom)."),
    list(quote(quillotFormat(pair, random = list(m2 = other_level))),
      "\"CI Level\" of `random[[\"m2\"]]` must be that of `x[[\"m2\"]]`, 0.95, on every row, since their bounds share the column of the estimates; it is 0.9."),
    list(quote(quillotFormat(pair,
        random = cbind(Model = c("m1", NA), random_fixture()))),
      "Column \"Model\" of `random` is empty or NA in rows 2, 4, 6; every row needs the name of its model, which heads its columns."),
    list(quote(quillotFormat(tb, models = models)),
      "`models` goes with tables side by side, whose names it matches: give `x` as a named list, list(final = x), or as a stacked table with a \"Model\" column."),
    list(quote(quillotFormat(pair, models = list(fit))),
      "`models` must be NULL or the table of the models (a data frame, as quillotModel() returns); it is a list of 1 element."),
    list(quote(quillotFormat(pair, models = models[-2L])),
      "`models` lacks the column \"OFV\"; quillotFormat() needs \"Model\", \"OFV\", \"Parameters\", \"AIC\", \"BIC\", \"Observations\", \"Subjects\"."),
    list(quote(quillotFormat(pair, models = models[1L, ])),
      "`models` has no row for the model \"m2\" of `x`; each model needs one row, for its run's figures."),
    list(quote(quillotFormat(pair, models = models[c(1L, 1L, 2L), ])),
      "`models` has 2 rows for the model \"m1\" of `x`; each model needs one row, for its run's figures."),
    list(quote(quillotFormat(pair, models = with_column(models, "OFV", "1"))),
      "Column \"OFV\" of `models` is a character vector of length 2; it must hold numbers."),
    list(quote(quillotFormat(tb, columns = "RSE")),
      "`columns` names \"RSE\", which the report does not have; its columns are \"Estimate\", \"%RSE\", \"BSV\", \"Shrinkage\"."),
    list(quote(quillotFormat(tb, columns = c("BSV", "BSV"))),
      "`columns` names \"BSV\" more than once."),
    list(quote(quillotFormat(tb, columns = character())),
      "`columns` must be NULL or a character vector naming some of \"Estimate\", \"%RSE\", \"BSV\", \"Shrinkage\"; it is character(0)."),
    list(quote(quillotFormat(tb, columns = 1:2)),
      "`columns` must be NULL or a character vector naming some of \"Estimate\", \"%RSE\", \"BSV\", \"Shrinkage\"; it is 1:2."),
    list(quote(quillotFormat(cbind(Model = c("a", "a", "b", "b", ""), tb))),
      "Column \"Model\" of `x` is empty or NA in row 5; every row needs the name of its model, which heads its columns."),
    list(quote(quillotFormat(cbind(Model = c("a", "a", "b", "b", "b"),
        with_column(tb, "CI Level", c(0.95, 0.95, 0.9, NA, 0.9))))),
      "\"CI Level\" of `x[x$Model == \"b\", ]` is NA in row 2 (\"eta_Q\"); every row needs the confidence level of its bounds, which the header shows."),
    list(quote(quillotFormat(with_column(tb, "Name", I(as.list(tb$Parameter))))),
      "Column \"Name\" of `x` is an object of class \"AsIs\"; it must hold the rows' names, as text.")
  )
  for (case in cases) {
    expect_identical(format_error(eval(case[[1L]])),
      list(call = case[[1L]], message = case[[2L]]), info = case[[2L]])
  }
})

test_that("the OFV change of fits to different numbers of observations is warned about", {
  fits <- list(all = lm(dist ~ speed, cars), some = lm(dist ~ speed, cars[-(1:5), ]))
  models <- quillotModel(fits)
  expect_warning(out <- quillotFormat(quillotTable(fits), models = models),
    paste("\u0394OFV of \"some\" against \"all\" compares fits of",
      "different numbers of observations (45 against 50), whose likelihoods",
      "are not comparable."), fixed = TRUE)
  expect_identical(out[["some: Estimate (95% CI, Wald/chi-square)"]][
    out$Parameter == "\u0394OFV"],
    sprintf("%.2f", 2 * as.numeric(logLik(fits$all) - logLik(fits$some))))
  # The same data, or a count not known: no warning.
  fits$some <- lm(dist ~ poly(speed, 2), cars)
  expect_no_warning(quillotFormat(quillotTable(fits),
    models = quillotModel(fits)))
  models$Observations[2L] <- NA
  expect_no_warning(quillotFormat(quillotTable(fits), models = models))
})

test_that("side by side, random effects of different groups get rows of their own", {
  # Subjects nested in sex: the table gives the outermost group, Sex, whose
  # SD must not sit on the row of the other fit's SD between subjects.
  fits <- list(subject = nlme::lme(distance ~ age, nlme::Orthodont,
      random = ~ 1 | Subject),
    nested = nlme::lme(distance ~ age, nlme::Orthodont,
      random = ~ 1 | Sex/Subject))
  out <- quillotFormat(quillotTable(fits), random = quillotRandom(fits),
    columns = "Estimate")
  expect_identical(out$Parameter, c("(Intercept)", "age",
    "BSV(SD) (Intercept) | Subject", "BSV(SD) (Intercept) | Sex", "sigma"))
  sd <- function(fit, level) {
    ci <- nlme::intervals(fit, which = "var-cov")$reStruct[[level]]
    unname(signif(unlist(ci["sd((Intercept))", c("est.", "lower", "upper")]),
      3))
  }
  expect_identical(cell_numbers(out[[2L]][3L]), sd(fits$subject, "Subject"))
  expect_identical(out[[2L]][4L], "")
  expect_identical(cell_numbers(out[[3L]][3L]), sd(fits$nested, "Subject"))
  expect_identical(cell_numbers(out[[3L]][4L]), sd(fits$nested, "Sex"))
  # Fits of one group keep the labels without it.
  out <- quillotFormat(quillotTable(fits["subject"]),
    random = quillotRandom(fits["subject"]), columns = "Estimate")
  expect_identical(out$Parameter[3L], "BSV(SD) (Intercept)")
})

test_that("a gls fit, whose random effects' table has only the residual error, keeps its rows", {
  fit <- fit_of("gls")
  tb <- quillotTable(fit)
  rt <- quillotRandom(fit)
  sigma <- nlme::intervals(fit)$sigma
  for (x in list(tb, list(gls = tb))) {
    random <- if (is.data.frame(x)) rt else list(gls = rt)
    expect_no_warning(out <- quillotFormat(x, random = random))
    expect_identical(out$Parameter, row.names(tb))
    expect_identical(cell_numbers(out[[2L]][3L]),
      unname(signif(sigma[c("est.", "lower", "upper")], 3)))
    expect_identical(out[[2L]][1:2],
      quillotFormat(x, columns = "Estimate")[[2L]][1:2])
  }
})

test_that("the residual SD of lm fits, with its exact bounds, comes last", {
  fits <- list(linear = lm(dist ~ speed, cars),
    quadratic = lm(dist ~ speed + I(speed^2), cars))
  out <- quillotFormat(lapply(fits, quillotTable), columns = "Estimate")
  expect_identical(out$Parameter,
    c("(Intercept)", "speed", "I(speed^2)", "sigma"))
  expect_identical(cell_numbers(out[[3L]][3L]), unname(signif(c(
    coef(fits$quadratic)[["I(speed^2)"]],
    confint(fits$quadratic)["I(speed^2)", ]), 3)))
  expect_identical(out[[2L]][3L], "")
})
