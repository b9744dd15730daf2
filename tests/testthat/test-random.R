# quillotRandom(): the rows and numbers against nlme's intervals() and
# VarCorr() and lme4's VarCorr(), one schema for every fit (bound with
# rbind(), appended to one SQLite table), and every error. Fits come from
# helper-fits.R; intervals_rows() from helper-random.R.

expect_random_schema <- function(tb, info = NULL) {
  expect_identical(class(tb), "data.frame", info = info)
  expect_identical(vapply(tb, typeof, ""), c(Group = "character",
    Term = "character", Estimate = "double", SE = "double", "%RSE" = "double",
    "CI Lower" = "double", "CI Upper" = "double", "CI Level" = "double",
    "CI Method" = "character"), info = info)
  # Automatic row names; plain vectors, without names or other attributes.
  expect_identical(.row_names_info(tb), -nrow(tb), info = info)
  expect_true(all(vapply(tb, function(x) is.null(attributes(x)), NA)),
    info = info)
}

test_that("nlme's fits: the rows, estimates and bounds of intervals()", {
  skip_under_valgrind()
  fits <- c("nlme_theoph", "nlme_symm", "lme", "lme_oxboys", "lme_nested",
    "lme_varident", "gls_ar1_power", "gls", "gnls_power")
  for (name in fits) {
    fit <- fit_of(name)
    for (level in c(0.95, 0.8)) {
      info <- paste(name, level)
      tb <- quillotRandom(fit, level = level)
      own <- intervals_rows(fit, level)
      expect_random_schema(tb, info)
      expect_identical(tb$Group, own$Group, info = info)
      expect_identical(tb$Term, own$Term, info = info)
      expect_equal(tb$Estimate, own$Estimate, tolerance = 1e-10, info = info)
      expect_equal(tb[["CI Lower"]], own$Lower, tolerance = 1e-10, info = info)
      expect_equal(tb[["CI Upper"]], own$Upper, tolerance = 1e-10, info = info)
      expect_identical(tb[["CI Level"]], rep(level, nrow(own)), info = info)
    }
  }
  # A level with a name gives the same table.
  for (name in c("gls_ar1_power", "gls")) {
    expect_identical(quillotRandom(fit_of(name), c(level = 0.9)),
      quillotRandom(fit_of(name), 0.9), info = name)
  }
  expect_identical(quillotRandom(fit_of("lme"))[1:2], data.frame(
    Group = c("Subject", "Subject", "Subject", "Residual"),
    Term = c("(Intercept)", "age", "Cor((Intercept),age)", "sigma")))
})

test_that("nlme's fits: SEs and %RSEs of the SDs are those behind intervals()' bounds", {
  skip_under_valgrind()
  # intervals()' bounds of an SD are exp(log(SD) -+ q s), so
  # s = log(upper / lower) / (2 q), and the delta method's SE of the SD is
  # SD * s: an independent way to the same number (to rounding, 1e-9).
  q <- qnorm(0.95)
  for (name in c("nlme_symm", "lme", "lme_nested", "gls_ar1_power")) {
    fit <- fit_of(name)
    tb <- quillotRandom(fit, level = 0.9)
    own <- intervals_rows(fit, 0.9)
    sd <- !grepl("^Cor\\(", own$Term) & (own$Group != "Residual" |
      own$Term == "sigma")
    s <- log(own$Upper[sd] / own$Lower[sd]) / (2 * q)
    expect_equal(tb$SE[sd], own$Estimate[sd] * s, tolerance = 1e-9,
      info = name)
    expect_equal(tb[["%RSE"]], 100 * tb$SE / abs(tb$Estimate),
      tolerance = 1e-14, info = name)
    expect_identical(tb[["CI Method"]], rep("Wald", nrow(tb)), info = name)
  }
  # Without apVar, neither bounds nor SEs.
  tb <- quillotRandom(fit_of("lme_no_apvar"))
  expect_true(all(is.na(tb$SE[tb$Term != "sigma" | tb$Group != "Residual"])))
})

test_that("nlme's fits: the estimates are the numbers VarCorr() prints", {
  skip_under_valgrind()
  # VarCorr() of an lme gives text: the SDs to seven significant digits,
  # the correlations to three decimals, as a lower triangle whose first
  # column is the third of the text.
  cases <- list(
    nlme_theoph = list(sd = c("lKa", "lCl", "Residual")),
    nlme_symm = list(sd = c("lKa", "lCl", "Residual"), cor = list(c(2, 1))),
    lme = list(sd = c("(Intercept)", "age", "Residual"), cor = list(c(2, 1))),
    lme_oxboys = list(sd = c("(Intercept)", "age", "I(age^2)", "Residual"),
      cor = list(c(2, 1), c(3, 1), c(3, 2))),
    # Two levels under headers of their own.
    lme_nested = list(sd = c(2, 4, 5)),
    lme_blocked = list(sd = c("(Intercept)", "age", "Residual")),
    lme_ident = list(sd = c("(Intercept)", "age", "Residual"))
  )
  for (name in names(cases)) {
    fit <- fit_of(name)
    vc <- nlme::VarCorr(fit)
    tb <- quillotRandom(fit)
    is_cor <- startsWith(tb$Term, "Cor(")
    expect_equal(tb$Estimate[!is_cor],
      as.numeric(vc[cases[[name]]$sd, "StdDev"]), tolerance = 1e-6,
      info = name)
    printed <- vapply(cases[[name]]$cor,
      function(at) as.numeric(vc[at[1], 2 + at[2]]), 0)
    expect_identical(sum(is_cor), length(printed), info = name)
    expect_true(all(abs(tb$Estimate[is_cor] - printed) <= 5e-4), info = name)
  }
})

test_that("lme4's fits: VarCorr()'s numbers in lme4's order, no bounds", {
  skip_under_valgrind()
  skip_if_not_installed("lme4")
  cases <- list(
    lmer = list(group = c("Subject", "Subject", "Subject", "Residual"),
      term = c("(Intercept)", "Days", "Cor((Intercept),Days)", "sigma")),
    lmer_three = list(group = c(rep("Subject", 6), "Residual"),
      term = c("(Intercept)", "Days", "I(Days^2)", "Cor((Intercept),Days)",
        "Cor((Intercept),I(Days^2))", "Cor(Days,I(Days^2))", "sigma")),
    # One factor's terms written apart: each term's block, the factor's name.
    lmer_split = list(group = c("Subject", "Subject", "Residual"),
      term = c("(Intercept)", "Days", "sigma")),
    lmer_crossed = list(group = c("plate", "sample", "Residual"),
      term = c("(Intercept)", "(Intercept)", "sigma")),
    # Binomial: no dispersion, no sigma. Gamma: a dispersion.
    glmer = list(group = "herd", term = "(Intercept)"),
    glmer_gamma = list(group = c("Subject", "Residual"),
      term = c("(Intercept)", "sigma")),
    nlmer = list(group = c("Tree", "Residual"), term = c("Asym", "sigma"))
  )
  for (name in names(cases)) {
    fit <- fit_of(name)
    tb <- quillotRandom(fit, level = 0.9)
    expect_random_schema(tb, name)
    expect_identical(tb$Group, cases[[name]]$group, info = name)
    expect_identical(tb$Term, cases[[name]]$term, info = name)
    # lme4's own long table of the same parameters, in the same order.
    expect_equal(tb$Estimate, as.data.frame(lme4::VarCorr(fit))$sdcor,
      tolerance = 1e-12, info = name)
    na <- rep(NA_real_, nrow(tb))
    expect_identical(tb[["CI Lower"]], na, info = name)
    expect_identical(tb[["CI Upper"]], na, info = name)
    expect_identical(tb[["CI Level"]], rep(0.9, nrow(tb)), info = name)
    # lme4's Wald gives no SE for these either.
    expect_identical(tb$SE, na, info = name)
    expect_identical(tb[["%RSE"]], na, info = name)
    expect_identical(tb[["CI Method"]], rep(NA_character_, nrow(tb)),
      info = name)
  }

  # The exact numbers of VarCorr()'s attributes.
  fit <- fit_of("lmer")
  vc <- lme4::VarCorr(fit)
  expect_identical(quillotRandom(fit)$Estimate,
    c(unname(attr(vc$Subject, "stddev")),
      attr(vc$Subject, "correlation")[2, 1], sigma(fit)))
})

test_that("the tables of many fits bind with rbind() and append to one SQLite table", {
  skip_under_valgrind()
  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  # First a table whose bounds are all NA: the database's columns are
  # typed from it.
  fits <- c("lme_no_apvar", "lme", "nlme_theoph", "gls_ar1_power")
  if (requireNamespace("lme4", quietly = TRUE)) {
    fits <- c(fits, "lmer", "glmer", "nlmer")
  }
  tables <- lapply(fits, function(name) quillotRandom(fit_of(name)))
  all <- do.call(rbind, tables)
  expect_random_schema(all)
  expect_identical(nrow(all), sum(vapply(tables, nrow, 0L)))
  second <- nrow(tables[[1]]) + seq_len(nrow(tables[[2]]))
  expect_identical(as.list(all[second, ]), as.list(tables[[2]]))

  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  DBI::dbWriteTable(con, "random", tables[[1]])
  for (tb in tables[-1]) DBI::dbAppendTable(con, "random", tb)
  back <- DBI::dbReadTable(con, "random", check.names = FALSE)
  expect_random_schema(back)
  expect_identical(as.list(back), as.list(all))
})

test_that("the fit is left as it was", {
  skip_under_valgrind()
  # corSymm's parameters are mapped back through a copy of the structure
  # with the class nlme's intervals() gives it; pdSymm's, with natural =
  # FALSE, through a copy of the matrix with its coefficients set.
  fits <- c("gls_corsymm", "lme_unnatural", "gls_arma")
  if (requireNamespace("lme4", quietly = TRUE)) fits <- c(fits, "lmer")
  for (name in fits) {
    fit <- fit_of(name)
    before <- serialize(fit, NULL)
    quillotRandom(fit)
    expect_identical(serialize(fit, NULL), before, info = name)
  }
})

test_that("bad input is refused with the call users made", {
  skip_under_valgrind()
  lm_fit <- fit_of("lm")
  glm_fit <- fit_of("glm_poisson")
  nls_fit <- fit_of("nls")
  needed <- paste("quillotRandom() builds the table of the random effects",
    "and residual error of a fit, such as nlme::lme(), nlme::nlme(),",
    "nlme::gls() or lme4::lmer() return.")
  no_random <- paste("has no random effects: quillotRandom() is for",
    "mixed-effects fits, such as nlme::lme(), nlme::nlme() and lme4::lmer()",
    "return, and for nlme::gls(); build the table of its fixed effects with",
    "quillotTable(fit).")
  level <- "`level` must be a single number strictly between 0 and 1, such as 0.95; it is"
  cases <- list(
    list(quote(quillotRandom(cars)), paste(
      "`fit` is a data frame, not a model fit:", needed)),
    list(quote(quillotRandom(c(a = 1))), paste(
      "`fit` is a double vector of length 1, not a model fit:", needed)),
    list(quote(quillotRandom(matrix(1:4, 2))), paste(
      "`fit` is a 2 x 2 integer matrix, not a model fit:", needed)),
    list(quote(quillotRandom(NULL)), paste(
      "`fit` is NULL, not a model fit:", needed)),
    list(quote(quillotRandom(list(lm_fit, lm_fit))), paste(
      "`fit` is a list without names; name the fits, list(m1 = fit1, m2 =",
      "fit2), since the names fill the \"Model\" column.")),
    list(quote(quillotRandom(list(a = lm_fit, a = lm_fit))), paste(
      "`fit` names \"a\" more than once; each fit needs a name of its own,",
      "since the names fill the \"Model\" column.")),
    list(quote(quillotRandom(setNames(list(lm_fit, lm_fit), c("a", "")))), paste(
      "Every fit in the list `fit` must be named, since the names fill the",
      "\"Model\" column; element 2 is not.")),
    list(quote(quillotRandom(list(run1 = lm_fit, run2 = cars))), paste(
      "`fit[[\"run2\"]]` is a data frame, not a model fit:", needed)),
    # Each fit's own error, naming it.
    list(quote(quillotRandom(list(run1 = lm_fit))),
      paste("`fit[[\"run1\"]]`: `fit` (class \"lm\")", no_random)),
    list(quote(quillotRandom(list(run1 = lm_fit), level = 2)),
      "`level` must be a single number strictly between 0 and 1, such as 0.95; it is 2."),
    list(quote(quillotRandom(lm_fit)), paste("`fit` (class \"lm\")", no_random)),
    # The fit is checked first.
    list(quote(quillotRandom(lm_fit, level = 2)),
      paste("`fit` (class \"lm\")", no_random)),
    list(quote(quillotRandom(glm_fit)),
      paste("`fit` (class \"glm\"/\"lm\")", no_random)),
    list(quote(quillotRandom(nls_fit)), paste("`fit` (class \"nls\")", no_random))
  )
  if (requireNamespace("nlme", quietly = TRUE)) {
    cases <- c(cases, list(
      list(quote(quillotRandom(fit_of("lme"), level = 95)), paste(level, "95.")),
      list(quote(quillotRandom(fit_of("lme"), c(0.9, 0.95))),
        paste(level, "c(0.9, 0.95).")),
      list(quote(quillotRandom(fit_of("gls"), level = "0.95")),
        paste(level, "\"0.95\".")),
      list(quote(quillotRandom(fit_of("gls"), level = NA_real_)),
        paste(level, "NA_real_.")),
      list(quote(quillotRandom(fit_of("nlme_theoph"), level = 0)), paste(level, "0.")),
      list(quote(quillotRandom(fit_of("lme"), levels = 0.9)),
        "unused argument (levels = 0.9)"),
      list(quote(quillotRandom(fit_of("gls"), 0.9, "Wald", "x", y = 2)),
        "unused arguments (\"x\", y = 2)")
    ))
  }
  if (requireNamespace("lme4", quietly = TRUE)) {
    cases <- c(cases, list(
      list(quote(quillotRandom(fit_of("lmer"), level = 1)), paste(level, "1.")),
      list(quote(quillotRandom(fit_of("lmer"), condVar = TRUE)),
        "unused argument (condVar = TRUE)")
    ))
  }
  expect_refused(cases)
})

test_that("a named list of fits gives one table, \"Model\" first", {
  skip_under_valgrind()
  fits <- c("lme", "nlme_theoph", "gls_ar1_power", "lme_nested")
  if (requireNamespace("lme4", quietly = TRUE)) {
    fits <- c(fits, "lmer", "lmer_occ", "glmer")
  }
  fits <- lapply(setNames(nm = fits), fit_of)
  for (level in c(0.95, 0.9)) {
    stacked <- quillotRandom(fits, level = level)
    expected <- do.call(rbind, Map(function(model, tb) cbind(Model = model, tb),
      names(fits), lapply(fits, quillotRandom, level = level)))
    row.names(expected) <- NULL
    expect_identical(stacked, expected)
    expect_identical(names(stacked)[1], "Model")
    expect_random_schema(stacked[-1])
    expect_identical(.row_names_info(stacked), -nrow(stacked))
  }
  # Model, Group and Term are the key of a row.
  expect_false(anyDuplicated(stacked[c("Model", "Group", "Term")]) > 0)
})

test_that("a named level gives the table of the number alone", {
  # The name of `level` reaches neither "CI Level" nor any bound.
  cases <- list(
    list(quillotTable, "lm"), list(quillotTable, "lme"),
    list(quillotTable, "gls"), list(quillotTable, "lmer"),
    list(quillotRandom, "lme"), list(quillotRandom, "gls"),
    list(quillotRandom, "nlme_theoph"), list(quillotRandom, "lmer")
  )
  for (case in cases) {
    fit <- fit_of(case[[2]])
    named <- case[[1]](fit, level = c(lvl = 0.9))
    expect_identical(named, case[[1]](fit, level = 0.9), info = case[[2]])
    expect_null(names(named[["CI Level"]]), info = case[[2]])
  }
})
