# quillotTable(): the numbers against the packages' own functions, the
# variability and shrinkage computed here by hand, the arguments, and every
# error. Fits come from helper-fits.R.

# Each fit's estimates, standard errors and Wald bounds at `level`, from
# the modelling package's own functions, and whether it has random effects.
expected_bounds <- list(
  lm = function(fit, level) confint(fit, level = level),
  glm_poisson = function(fit, level) confint.default(fit, level = level),
  # summary.glm() estimates a Gaussian glm's dispersion and tests with t:
  # the bounds are those of the same model fitted with lm().
  glm_gaussian = function(fit, level) {
    confint(lm(dist ~ speed, cars), level = level)
  },
  # confint() of an nls fit profiles; its summary tests with t on the
  # residual degrees of freedom.
  nls = function(fit, level) {
    s <- summary(fit)
    q <- qt((1 + level) / 2, s$df[2])
    cbind(s$coefficients[, 1] - q * s$coefficients[, 2],
      s$coefficients[, 1] + q * s$coefficients[, 2])
  },
  gls = function(fit, level) {
    nlme::intervals(fit, level = level, which = "coef")$coef[, c(1, 3)]
  },
  lme = function(fit, level) {
    nlme::intervals(fit, level = level, which = "fixed")$fixed[, c(1, 3)]
  },
  nlme = function(fit, level) {
    nlme::intervals(fit, level = level, which = "fixed")$fixed[, c(1, 3)]
  },
  lmer = function(fit, level) {
    confint(fit, parm = "beta_", method = "Wald", level = level)
  },
  glmer = function(fit, level) {
    confint(fit, parm = "beta_", method = "Wald", level = level)
  },
  nlmer = function(fit, level) {
    confint(fit, parm = "beta_", method = "Wald", level = level)
  }
)

known_double <- c("Estimate", "SE", "%RSE", "Back-transformed", "CI Lower",
  "CI Upper", "BSV(SD)", "BSV(CV%)", "BSV(CV% or SD)", "Shrink(SD)%")

# Estimates and standard errors as each package's summary gives them.
# For lme and nlme fits without summary()'s default adjustment of ML fits'
# standard errors, as vcov() and intervals() give them.
own_coefficients <- function(fit) {
  if (inherits(fit, "lme")) {
    return(summary(fit, adjustSigma = FALSE)$tTable[, 1:2])
  }
  if (inherits(fit, "gls")) return(summary(fit)$tTable[, 1:2])
  coef(summary(fit))[, 1:2, drop = FALSE]
}

test_that("estimates, SEs and bounds are the packages' own", {
  for (name in names(expected_bounds)) {
    pkg <- fit_needs(name)
    if (!is.null(pkg) && !requireNamespace(pkg, quietly = TRUE)) next
    fit <- fit_of(name)
    # lme4's vcov() warns that the nlmer fit's finite-difference Hessian is
    # not positive definite, in quillotTable(), summary() and confint()
    # alike, and all three fall back to the same matrix.
    quiet <- function(expr) if (name == "nlmer") suppressWarnings(expr) else expr
    own <- quiet(own_coefficients(fit))
    mixed <- name %in% c("lme", "nlme", "lmer", "glmer", "nlmer")
    for (level in c(0.95, 0.8)) {
      tb <- quiet(quillotTable(fit, level = level))
      info <- paste(name, level)
      expect_identical(class(tb), "data.frame", info = info)
      expect_identical(row.names(tb), rownames(own), info = info)
      expect_identical(tb$Parameter, rownames(own), info = info)
      expect_identical(names(tb), c("Parameter", "Estimate", "SE", "%RSE",
        "Back-transformed", "CI Lower", "CI Upper",
        if (mixed) c("BSV(SD)", "Shrink(SD)%")), info = info)
      expect_true(all(vapply(tb[intersect(known_double, names(tb))],
        is.double, NA)), info = info)
      expect_identical(names(tb$Estimate), rownames(own), info = info)
      expect_identical(names(tb$SE), rownames(own), info = info)
      expect_equal(unname(tb$Estimate), unname(own[, 1]), tolerance = 1e-12,
        info = info)
      expect_equal(unname(tb$SE), unname(own[, 2]), tolerance = 1e-12,
        info = info)
      expect_equal(tb[["%RSE"]], unname(100 * own[, 2] / abs(own[, 1])),
        tolerance = 1e-12, info = info)
      expect_identical(tb[["Back-transformed"]], unname(tb$Estimate),
        info = info)
      bounds <- quiet(expected_bounds[[name]](fit, level))
      expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]]),
        unname(as.matrix(bounds)), tolerance = 1e-10, info = info)
    }
  }
})

test_that("BSV and shrinkage of an nlme fit are those computed by hand", {
  fit <- fit_of("nlme")
  # Some log-normal parameters, one not: both formulas, one column.
  tb <- quillotTable(fit, transform = list(lKa = exp, lCl = exp))
  expect_identical(names(tb)[8:9], c("BSV(CV% or SD)", "Shrink(SD)%"))
  # VarCorr() prints the SDs to seven significant digits.
  omega <- as.numeric(nlme::VarCorr(fit)[c("lKe", "lKa", "lCl"), "StdDev"])
  eta <- nlme::ranef(fit)
  expect_equal(tb[["BSV(CV% or SD)"]],
    c(omega[1], 100 * sqrt(exp(omega[2:3]^2) - 1)), tolerance = 1e-6)
  expect_equal(tb[["Shrink(SD)%"]],
    100 * (1 - c(sd(eta$lKe), sd(eta$lKa), sd(eta$lCl)) / omega),
    tolerance = 1e-5)
  # The estimate of lKe's SD is almost zero: its shrinkage almost 100%.
  expect_gt(tb[["Shrink(SD)%"]][1], 99.9)

  expect_identical(names(quillotTable(fit, transform = exp))[8],
    "BSV(CV%)")
  # Only exp itself makes a parameter log-normal.
  expect_identical(names(quillotTable(fit, transform = function(x) exp(x)))[8],
    "BSV(SD)")
})

test_that("BSV and shrinkage of an lmer fit are those computed by hand", {
  fit <- fit_of("lmer")
  tb <- quillotTable(fit)
  omega <- attr(lme4::VarCorr(fit)$Subject, "stddev")
  eta <- lme4::ranef(fit)$Subject
  expect_equal(tb[["BSV(SD)"]], unname(omega), tolerance = 1e-12)
  expect_equal(tb[["Shrink(SD)%"]],
    unname(100 * (1 - vapply(eta, sd, 0) / omega)), tolerance = 1e-12)

  # The same factor's terms written apart are all the factor's.
  fit <- fit_of("lmer_split")
  tb <- quillotTable(fit)
  vc <- lme4::VarCorr(fit)
  omega <- c(attr(vc[[1]], "stddev"), attr(vc[[2]], "stddev"))
  expect_equal(tb[["BSV(SD)"]], unname(omega[c("(Intercept)", "Days")]),
    tolerance = 1e-12)
  expect_false(anyNA(tb[["Shrink(SD)%"]]))
})

test_that("a fixed effect without a random effect has NA variability", {
  fit <- fit_of("lme_nested")
  tb <- quillotTable(fit, group = "Subject")
  expect_identical(is.na(tb[["BSV(SD)"]]), c(FALSE, TRUE))
  expect_identical(is.na(tb[["Shrink(SD)%"]]), c(FALSE, TRUE))

  fit <- fit_of("glmer")
  tb <- quillotTable(fit, transform = exp)
  expect_identical(names(tb)[8], "BSV(CV%)")
  expect_identical(is.na(tb[["BSV(CV%)"]]), c(FALSE, TRUE, TRUE, TRUE))
  omega <- attr(lme4::VarCorr(fit)$herd, "stddev")
  expect_equal(tb[["BSV(CV%)"]][1], unname(100 * sqrt(exp(omega^2) - 1)),
    tolerance = 1e-12)
})

test_that("group chooses among two grouping factors; the first is the default", {
  # nlme lists the outermost level first.
  fit <- fit_of("lme_nested")
  vc <- nlme::VarCorr(fit)
  omega <- as.numeric(vc[c(2, 4), "StdDev"])
  by_default <- quillotTable(fit)
  by_sex <- quillotTable(fit, group = "Sex")
  by_subject <- quillotTable(fit, group = "Subject")
  expect_identical(by_default, by_sex)
  expect_equal(by_sex[["BSV(SD)"]][1], omega[1], tolerance = 1e-6)
  expect_equal(by_subject[["BSV(SD)"]][1], omega[2], tolerance = 1e-6)
  eta <- nlme::ranef(fit)
  expect_equal(by_subject[["Shrink(SD)%"]][1],
    100 * (1 - sd(eta$Subject[[1]]) / omega[2]), tolerance = 1e-5)
  expect_equal(by_sex[["Shrink(SD)%"]][1],
    100 * (1 - sd(eta$Sex[[1]]) / omega[1]), tolerance = 1e-5)

  # lme4 lists the factor with the most levels first.
  fit <- fit_of("lmer_crossed")
  vc <- lme4::VarCorr(fit)
  eta <- lme4::ranef(fit)
  for (g in c("plate", "sample")) {
    tb <- quillotTable(fit, group = g)
    omega <- attr(vc[[g]], "stddev")[[1]]
    expect_equal(tb[["BSV(SD)"]], omega, tolerance = 1e-12, info = g)
    expect_equal(tb[["Shrink(SD)%"]],
      100 * (1 - sd(eta[[g]][[1]]) / omega), tolerance = 1e-12, info = g)
  }
  expect_identical(quillotTable(fit), quillotTable(fit, group = "plate"))
})

test_that("transform: one function, a named list, a decreasing function", {
  fit <- fit_of("lm")
  ci <- unname(confint(fit))
  est <- unname(coef(fit))

  tb <- quillotTable(fit, transform = exp)
  expect_identical(tb[["Back-transformed"]], exp(est))
  expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]]), exp(ci),
    tolerance = 1e-14)
  expect_identical(tb$Estimate, coef(fit))

  tb <- quillotTable(fit, transform = list(speed = exp))
  expect_identical(tb[["Back-transformed"]], c(est[1], exp(est[2])))
  expect_equal(tb[["CI Lower"]], c(ci[1, 1], exp(ci[2, 1])), tolerance = 1e-14)

  # Decreasing: the bounds swap so that Lower <= Upper.
  tb <- quillotTable(fit, transform = function(x) -2 * x)
  expect_identical(tb[["Back-transformed"]], -2 * est)
  expect_equal(tb[["CI Lower"]], -2 * ci[, 2], tolerance = 1e-14)
  expect_equal(tb[["CI Upper"]], -2 * ci[, 1], tolerance = 1e-14)

  # One call for all the parameters that share a function.
  calls <- 0L
  counting <- function(x) {
    calls <<- calls + 1L
    x
  }
  tb <- quillotTable(fit, transform = counting)
  expect_identical(calls, 1L)
  expect_identical(tb[["Back-transformed"]], est)
  tb <- quillotTable(fit, transform = list(speed = counting,
    "(Intercept)" = counting))
  expect_identical(calls, 2L)
  expect_equal(tb[["CI Upper"]], ci[, 2], tolerance = 1e-14)
})

test_that("labels name the parameters they are given for", {
  fit <- fit_of("nlme")
  tb <- quillotTable(fit, transform = exp, labels = c(lCl = "Cl", lKa = "Ka"))
  expect_identical(tb$Parameter, c("lKe", "Ka", "Cl"))
  expect_identical(row.names(tb), c("lKe", "lKa", "lCl"))
  expect_identical(quillotTable(fit, labels = character())$Parameter,
    c("lKe", "lKa", "lCl"))
})

test_that("a rank-deficient lm keeps its aliased row, NA throughout", {
  d <- data.frame(y = c(1, 3, 2, 5, 4), x = 1:5)
  d$x2 <- 2 * d$x
  fit <- lm(y ~ x + x2, d)
  # The transform is not called on the NA estimate.
  strict <- function(x) {
    stopifnot(!anyNA(x))
    exp(x)
  }
  tb <- quillotTable(fit, transform = strict)
  expect_identical(row.names(tb), c("(Intercept)", "x", "x2"))
  expect_true(all(is.na(unlist(tb[3, -1]))))
  expect_false(anyNA(unlist(tb[1:2, -1])))
  expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]]),
    exp(unname(confint(fit))), tolerance = 1e-12)
})

test_that("one fixed effect, a zero estimate, an unknown class", {
  tb <- quillotTable(lm(dist ~ 1, cars))
  expect_identical(dim(tb), c(1L, 7L))
  expect_equal(tb[["CI Lower"]], confint(lm(dist ~ 1, cars))[1, 1],
    tolerance = 1e-12)

  # %RSE is NA where the estimate is 0.
  fit <- lm(y ~ 0 + x, data.frame(x = c(1, -1), y = c(1, 1)))
  tb <- quillotTable(fit)
  expect_identical(tb$Estimate, c(x = 0))
  expect_gt(tb$SE, 0)
  expect_identical(tb[["%RSE"]], NA_real_)

  # The default method: coef(), vcov() and the normal quantile.
  fit <- arima(lh, order = c(1, 0, 0))
  tb <- quillotTable(fit, level = 0.9)
  expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]]),
    unname(confint.default(fit, level = 0.9)), tolerance = 1e-12)
  expect_identical(tb$Estimate, coef(fit))
})

test_that("the table is new and the fit unchanged", {
  fit <- fit_of("lmer")
  before <- serialize(fit, NULL)
  first <- quillotTable(fit)
  second <- quillotTable(fit)
  quillotParFixedDf(first, FALSE)
  expect_null(names(first$Estimate))
  expect_identical(names(second$Estimate), c("(Intercept)", "Days"))
  expect_identical(serialize(fit, NULL), before)
})

test_that("bad input is refused with the call users made", {
  lm_fit <- fit_of("lm")
  no_vcov <- structure(list(coefficients = c(a = 1)), class = "coefOnly")
  counts <- table(c("a", "a", "b"))
  # R's own part of a message, in whatever language R speaks here.
  r_message <- function(expr) tryCatch(expr, error = conditionMessage)
  calls <- 0L
  counting <- function(x) {
    calls <<- calls + 1L
    x
  }
  needed <- paste("quillotTable() builds the table of a model fit, such as",
    "lm(), glm(), nls(), nlme::lme(), nlme::nlme() or lme4::lmer() return.")
  cases <- list(
    list(quote(quillotTable(cars)), paste(
      "`fit` is a data frame, not a model fit:", needed,
      "A parameter table that comes from elsewhere is normalised with quillotParFixedDf().")),
    list(quote(quillotTable(c(a = 1, b = 2))), paste0(
      "`fit` is a double vector of length 2, not a model fit: ", needed)),
    list(quote(quillotTable(coef(summary(lm_fit)))), paste0(
      "`fit` is a 2 x 4 double matrix, not a model fit: ", needed)),
    list(quote(quillotTable(NULL)), paste0(
      "`fit` is NULL, not a model fit: ", needed)),
    list(quote(quillotTable(list(lm_fit, lm_fit))), paste0(
      "`fit` is a list of 2 elements, not a model fit: ", needed,
      " For a list of fits, use lapply(fits, quillotTable).")),
    list(quote(quillotTable(no_vcov)), paste0(
      "`fit` (class \"coefOnly\") has no usable vcov(): ", r_message(vcov(no_vcov)))),
    list(quote(quillotTable(counts)), paste0(
      "`fit` (class \"table\") has no usable coef(): ", r_message(coef(counts)))),
    list(quote(quillotTable(y ~ x)), paste0(
      "coef() of `fit` (class \"formula\") gives NULL, not a numeric ",
      "vector of estimates.")),
    list(quote(quillotTable(t.test(1:3))),
      "coef() of `fit` (class \"htest\") gives NULL, not a numeric vector of estimates."),
    list(quote(quillotTable(lm_fit, level = 95)),
      "`level` must be a single number strictly between 0 and 1, such as 0.95; it is 95."),
    list(quote(quillotTable(lm_fit, level = c(0.9, 0.95))),
      "`level` must be a single number strictly between 0 and 1, such as 0.95; it is c(0.9, 0.95)."),
    list(quote(quillotTable(lm_fit, level = "0.95")),
      "`level` must be a single number strictly between 0 and 1, such as 0.95; it is \"0.95\"."),
    list(quote(quillotTable(lm_fit, level = NA_real_)),
      "`level` must be a single number strictly between 0 and 1, such as 0.95; it is NA_real_."),
    list(quote(quillotTable(lm_fit, level = 1)),
      "`level` must be a single number strictly between 0 and 1, such as 0.95; it is 1."),
    list(quote(quillotTable(lm_fit, transform = "exp")), paste0(
      "`transform` must be NULL, a function or a list of functions named by ",
      "parameter; it is a character vector of length 1.")),
    list(quote(quillotTable(lm_fit, transform = list(exp))),
      "Every element of the `transform` list must be named by the parameter it applies to."),
    list(quote(quillotTable(lm_fit, transform = list(speed = exp, speed = log))),
      "`transform` names \"speed\" more than once."),
    list(quote(quillotTable(lm_fit, transform = list(speed = "exp"))),
      "Every element of the `transform` list must be a function; the one for \"speed\" is not."),
    list(quote(quillotTable(lm_fit, transform = list(Speed = exp, dist = log))),
      paste("`transform` names parameters \"Speed\", \"dist\", which the fit",
        "does not have; its parameters are \"(Intercept)\", \"speed\".")),
    list(quote(quillotTable(lm_fit, transform = counting, labels = c(Speed = "v"))),
      paste("`labels` names parameter \"Speed\", which the fit does not have;",
        "its parameters are \"(Intercept)\", \"speed\".")),
    list(quote(quillotTable(lm_fit, labels = c(speed = 1))), paste0(
      "`labels` must be a character vector named by parameter; it is a double ",
      "vector of length 1.")),
    list(quote(quillotTable(lm_fit, labels = "v")),
      "Every element of `labels` must be named by the parameter it labels."),
    list(quote(quillotTable(lm_fit, labels = c(speed = "v", speed = "w"))),
      "`labels` names \"speed\" more than once."),
    list(quote(quillotTable(lm_fit, labels = c(speed = NA_character_))),
      "`labels` is NA for \"speed\"; leave a parameter out to show its name."),
    list(quote(quillotTable(lm_fit, transform = list(`(Intercept)` = function(x) ifelse(x < 0, NaN, x)))),
      "transform gives no finite number for the estimate of \"(Intercept)\" (-17.57909 gives NaN)."),
    list(quote(quillotTable(lm_fit, transform = function(x) x[1])), paste0(
      "transform for \"(Intercept)\", \"speed\" must return one number for ",
      "each value it is given; given 6, it returned a double vector of length 1.")),
    list(quote(quillotTable(lm_fit, group = 1)),
      "`group` must be NULL or the name of one grouping factor of the fit; it is 1."),
    list(quote(quillotTable(lm_fit, group = "Subject")), paste(
      "`group` is \"Subject\", but `fit` (class \"lm\") has no random effects,",
      "so no grouping factors.")),
    list(quote(quillotTable(lm_fit, levels = 0.9)), "unused argument (levels = 0.9)"),
    list(quote(quillotTable(lm_fit, NULL, 0.9, NULL, NULL, "x", y = 2)),
      "unused arguments (\"x\", y = 2)")
  )
  if (requireNamespace("nlme", quietly = TRUE)) {
    cases <- c(cases, list(
      list(quote(quillotTable(fit_of("lme_nested"), group = "Plot")), paste(
        "`group` is \"Plot\", which is not a grouping factor of the fit; its",
        "grouping factors are \"Sex\", \"Subject\"."))
    ))
  }
  if (requireNamespace("lme4", quietly = TRUE)) {
    cases <- c(cases, list(
      list(quote(quillotTable(fit_of("lmer"), group = "Days", labels = 2)),
        paste("`labels` must be a character vector named by parameter; it is",
          "a double vector of length 1.")),
      list(quote(quillotTable(fit_of("lmer"), group = "Days")), paste(
        "`group` is \"Days\", which is not a grouping factor of the fit; its",
        "grouping factor is \"Subject\"."))
    ))
  }
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    info <- deparse(case[[1]])
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]], info = info)
    expect_identical(conditionCall(err)[[1]], as.name("quillotTable"),
      info = info)
  }
  # Checked before anything was built: the transform never ran.
  expect_identical(calls, 0L)
  expect_error(quillotTable(lm_fit, transform = list(Speed = exp)),
    "which the fit does not have", fixed = TRUE)
})

test_that("an lm without residual degrees of freedom takes the normal quantile", {
  # MASS's rlm() is an lm whose df.residual is NA; its confint() is NA.
  fit <- fit_of("rlm")
  tb <- quillotTable(fit, level = 0.9)
  expect_false(anyNA(tb))
  expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]]),
    unname(confint.default(fit, level = 0.9)), tolerance = 1e-12)
})

test_that("the default method takes vcov()'s rows and columns named by coef()", {
  # polr's vcov() covers the cut-points too, which its coef() leaves out.
  fit <- fit_of("polr")
  tb <- quillotTable(fit)
  expect_identical(tb$Estimate, coef(fit))
  expect_equal(unname(tb$SE), unname(sqrt(diag(vcov(fit)))[names(coef(fit))]),
    tolerance = 1e-12)
  expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]]),
    unname(confint.default(fit)), tolerance = 1e-12)

  # In another order than coef()'s, the rows are still the right ones.
  shuffled <- structure(list(est = c(a = 1, b = 2),
    v = matrix(c(9, 0, 0, 4), 2, dimnames = list(c("b", "a"), c("b", "a")))),
    class = "shuffledFit")
  local({
    coef.shuffledFit <- function(object, ...) object$est
    vcov.shuffledFit <- function(object, ...) object$v
    registerS3method("coef", "shuffledFit", coef.shuffledFit)
    registerS3method("vcov", "shuffledFit", vcov.shuffledFit)
  })
  expect_identical(quillotTable(shuffled)$SE, c(a = 2, b = 3))
})

test_that("an S4 fit whose coef() and vcov() are stats4 methods has its table", {
  # stats::coef() does not reach the methods of stats4's generics.
  fit <- fit_of("mle")
  tb <- quillotTable(fit, transform = log)
  expect_identical(tb$Estimate, stats4::coef(fit))
  expect_identical(unname(tb$SE), unname(sqrt(diag(stats4::vcov(fit)))))
  q <- qnorm(0.975)
  expect_equal(c(tb[["CI Lower"]], tb[["CI Upper"]]),
    log(unname(stats4::coef(fit)) + c(-q, q) * unname(tb$SE)),
    tolerance = 1e-12)
})
