# quillotModel(): each figure against stats' own functions (logLik(),
# nobs(), AIC(), BIC()) and the packages' own signals of convergence and
# singularity; its types, stacking and storing; its errors. Fits come from
# helper-fits.R.

model_columns <- c(Model = "character", Class = "character",
  Estimation = "character", Observations = "integer", Subjects = "integer",
  Parameters = "integer", logLik = "double", OFV = "double", AIC = "double",
  BIC = "double", Converged = "logical", Singular = "logical")

# For each fit: its estimation, its number of subjects (the levels of the
# outermost grouping factor) and whether it is singular.
model_cases <- list(
  lm = list("least squares", NA, FALSE),
  glm_poisson = list("ML", NA, FALSE),
  nls = list("least squares", NA, FALSE),
  gls = list("REML", NA, FALSE),
  gls_ml = list("ML", NA, FALSE),
  lme = list("REML", 27L, FALSE),
  lme_ml = list("ML", 27L, FALSE),
  # Subjects nested in sex: the outermost factor is sex.
  lme_nested = list("REML", 2L, FALSE),
  # lKe's SD is below 1e-4 times sigma (see test-table.R).
  nlme = list("ML", 12L, TRUE),
  lmer = list("REML", 18L, FALSE),
  lmer_occ = list("REML", 18L, FALSE),
  glmer = list("Laplace", 15L, FALSE),
  nlmer = list("Laplace", 5L, FALSE)
)

test_that("each figure is stats' own", {
  for (name in names(model_cases)) {
    pkg <- fit_needs(name)
    if (!is.null(pkg) && !requireNamespace(pkg, quietly = TRUE)) next
    fit <- fit_of(name)
    row <- quillotModel(fit)
    ll <- logLik(fit)
    case <- model_cases[[name]]
    expect_identical(vapply(row, typeof, ""), model_columns, info = name)
    expect_identical(.row_names_info(row), -1L, info = name)
    expect_identical(row$Model, "fit", info = name)
    expect_identical(row$Class, class(fit)[1], info = name)
    expect_identical(row$Estimation, case[[1]], info = name)
    expect_identical(row$Observations, as.integer(nobs(fit)), info = name)
    expect_identical(row$Subjects, as.integer(case[[2]]), info = name)
    expect_identical(row$Parameters, as.integer(attr(ll, "df")), info = name)
    expect_identical(row$logLik, as.numeric(ll), info = name)
    expect_identical(row$OFV, -2 * as.numeric(ll), info = name)
    expect_identical(row$AIC, AIC(fit), info = name)
    expect_identical(row$BIC, BIC(fit), info = name)
    expect_identical(row$Converged, TRUE, info = name)
    expect_identical(row$Singular, case[[3]], info = name)
  }
  # The REML criterion and the likelihood differ, and so do their rows.
  skip_if_not_installed("lme4")
  ml <- lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy,
    REML = FALSE)
  row <- quillotModel(ml)
  expect_identical(row$Estimation, "ML")
  expect_identical(c(row$logLik, row$AIC, row$BIC),
    c(as.numeric(logLik(ml)), AIC(ml), BIC(ml)))
  expect_false(isTRUE(all.equal(row$logLik, quillotModel(fit_of("lmer"))$logLik)))
  # The number of Gauss-Hermite points decides glmer's name.
  agq <- lme4::glmer(cbind(incidence, size - incidence) ~ period + (1 | herd),
    lme4::cbpp, binomial, nAGQ = 5)
  row <- quillotModel(agq)
  expect_identical(row$Estimation, "adaptive Gauss-Hermite")
  expect_identical(c(row$logLik, row$AIC), c(as.numeric(logLik(agq)), AIC(agq)))
})

test_that("a quasi family has no likelihood; MASS's rlm is M-estimation", {
  fit <- glm(count ~ spray, quasipoisson, InsectSprays)
  row <- quillotModel(fit)
  expect_identical(row$Estimation, "quasi-likelihood")
  expect_identical(c(row$logLik, row$AIC), c(NA_real_, AIC(fit)))
  skip_if_not_installed("MASS")
  fit <- fit_of("rlm")
  row <- quillotModel(fit)
  expect_identical(row$Estimation, "M-estimation")
  expect_identical(row$Converged, fit$converged)
  expect_identical(row$AIC, AIC(fit))
})

test_that("Converged and Singular follow the packages' own signals", {
  # nls stopped after one iteration, returned with warnOnly = TRUE.
  d <- DNase[DNase$Run == 1, ]
  fit <- suppressWarnings(nls(density ~ SSlogis(log(conc), Asym, xmid, scal),
    d, control = nls.control(warnOnly = TRUE, maxiter = 1)))
  expect_false(fit$convInfo$isConv)
  row <- quillotModel(fit)
  expect_identical(c(row$Converged, row$Singular), c(FALSE, FALSE))
  expect_identical(row$logLik, as.numeric(logLik(fit)))
  # A glm stopped after one iteration.
  fit <- suppressWarnings(glm(count ~ spray, poisson, InsectSprays,
    control = glm.control(maxit = 1)))
  expect_false(fit$converged)
  expect_false(quillotModel(fit)$Converged)

  skip_if_not_installed("lme4")
  # No variation between groups: lme4 puts the SD at 0 and says so in its
  # messages, which is no failure to converge.
  set.seed(1)
  d <- data.frame(g = factor(rep(1:10, each = 5)), y = rnorm(50))
  fit <- suppressMessages(lme4::lmer(y ~ 1 + (1 | g), d))
  expect_true(lme4::isSingular(fit))
  expect_match(fit@optinfo$conv$lme4$messages, "singular", fixed = TRUE)
  row <- quillotModel(fit)
  expect_identical(c(row$Converged, row$Singular), c(TRUE, TRUE))
  # The optimizer stopped after ten evaluations: its code and lme4's
  # message both say so.
  fit <- suppressWarnings(lme4::lmer(Reaction ~ Days + (Days | Subject),
    lme4::sleepstudy, control = lme4::lmerControl(optimizer = "bobyqa",
      optCtrl = list(maxfun = 10))))
  expect_false(fit@optinfo$conv$opt == 0)
  expect_false(quillotModel(fit)$Converged)
})

test_that("rows of many fits stack, and read back from SQLite", {
  fits <- list(lm = fit_of("lm"), nls = fit_of("nls"))
  if (requireNamespace("nlme", quietly = TRUE)) {
    fits <- c(fits, list(lme = fit_of("lme"), nlme = fit_of("nlme")))
  }
  if (requireNamespace("lme4", quietly = TRUE)) {
    fits <- c(fits, list(lmer = fit_of("lmer"), glmer = fit_of("glmer")))
  }
  stacked <- quillotModel(fits)
  expect_identical(vapply(stacked, typeof, ""), model_columns)
  expect_identical(stacked$Model, names(fits))
  bound <- do.call(rbind, lapply(names(fits), function(model) {
    row <- quillotModel(fits[[model]])
    row$Model <- model
    row
  }))
  expect_identical(stacked, bound)

  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  for (model in names(fits)) {
    DBI::dbWriteTable(con, "models", quillotModel(fits[model]), append = TRUE,
      row.names = FALSE)
  }
  back <- DBI::dbReadTable(con, "models", row.names = FALSE)
  # SQLite has no logical type: the documented one line.
  expect_type(back$Converged, "integer")
  back[c("Converged", "Singular")] <- lapply(back[c("Converged",
    "Singular")], as.logical)
  expect_identical(back, stacked)
})

test_that("bad input is refused with the call users made", {
  lm_fit <- fit_of("lm")
  no_loglik <- structure(list(), class = "noLogLik")
  needed <- paste("quillotModel() gives the figures of a model fit, such as",
    "lm(), glm(), nls(), nlme::lme(), nlme::nlme() or lme4::lmer() return.")
  r_message <- function(expr) tryCatch(expr, error = conditionMessage)
  cases <- list(
    list(quote(quillotModel(cars)),
      paste("`fit` is a data frame, not a model fit:", needed)),
    list(quote(quillotModel(NULL)), paste("`fit` is NULL, not a model fit:",
      needed)),
    list(quote(quillotModel(list(lm_fit))), paste(
      "`fit` is a list without names; name the fits, list(m1 = fit1, m2 =",
      "fit2), since the names fill the \"Model\" column.")),
    list(quote(quillotModel(list(a = lm_fit, b = coef(lm_fit)))), paste(
      "`fit[[\"b\"]]` is a double vector of length 2, not a model fit:",
      needed)),
    list(quote(quillotModel(no_loglik)), paste0(
      "`fit` (class \"noLogLik\") has no usable logLik(): ",
      r_message(logLik(no_loglik)))),
    list(quote(quillotModel(list(a = lm_fit, b = no_loglik))), paste0(
      "`fit[[\"b\"]]`: `fit` (class \"noLogLik\") has no usable logLik(): ",
      r_message(logLik(no_loglik)))),
    list(quote(quillotModel(lm_fit, REML = TRUE)),
      "unused argument (REML = TRUE)")
  )
  expect_refused(cases)
})
