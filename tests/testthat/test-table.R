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

# The columns of every table, in their order.
schema <- c("Parameter", "Estimate", "SE", "%RSE", "Back-transformed",
  "CI Lower", "CI Upper", "BSV(CV%)", "BSV(SD)", "Shrink(SD)%", "CI Level",
  "CI Method")

# The rows of the residual error that each fit's table ends with.
residual_rows <- list(lm = "sigma", glm_poisson = character(),
  glm_gaussian = character(), nls = "sigma", gls = "sigma", lme = "sigma",
  nlme = "sigma", lmer = "sigma", glmer = character(), nlmer = "sigma")

# The kind of the residual SD's bounds: exact for lm and nls, Wald on the
# log scale for nlme's fits, none from lme4.
# (The gls fit here has no structure, whose sigma has intervals()'
# chi-square bounds; the nlme fit has no apVar, and no bounds for sigma.)
residual_method <- c(lm = "chi-square", nls = "chi-square", gls = "chi-square",
  lme = "Wald", nlme = NA, lmer = NA, nlmer = NA)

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
    p <- nrow(own)
    fixed <- seq_len(p)
    for (level in c(0.95, 0.8)) {
      tb <- quiet(quillotTable(fit, level = level))
      info <- paste(name, level)
      expect_identical(class(tb), "data.frame", info = info)
      expect_identical(names(tb), schema, info = info)
      expect_identical(row.names(tb),
        c(rownames(own), residual_rows[[name]]), info = info)
      expect_identical(tb$Parameter, row.names(tb), info = info)
      expect_true(all(vapply(tb[-c(1, 12)], is.double, NA)), info = info)
      expect_identical(tb[["CI Level"]], rep(level, nrow(tb)), info = info)
      expect_identical(tb[["CI Method"]], c(rep("Wald", p),
        if (length(residual_rows[[name]])) unname(residual_method[name])),
        info = info)
      expect_identical(names(tb$Estimate), row.names(tb), info = info)
      expect_identical(names(tb$SE), row.names(tb), info = info)
      expect_equal(unname(tb$Estimate[fixed]), unname(own[, 1]),
        tolerance = 1e-12, info = info)
      expect_equal(unname(tb$SE[fixed]), unname(own[, 2]), tolerance = 1e-12,
        info = info)
      expect_equal(tb[["%RSE"]][fixed], unname(100 * own[, 2] / abs(own[, 1])),
        tolerance = 1e-12, info = info)
      expect_identical(tb[["Back-transformed"]], unname(tb$Estimate),
        info = info)
      bounds <- quiet(expected_bounds[[name]](fit, level))
      expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]])[fixed, ],
        unname(as.matrix(bounds)), tolerance = 1e-10, info = info)
      # Only random effects have BSV and shrinkage.
      expect_true(all(is.na(tb[["BSV(CV%)"]])), info = info)
      if (!name %in% c("lme", "nlme", "lmer", "glmer", "nlmer")) {
        expect_true(all(is.na(tb[c("BSV(SD)", "Shrink(SD)%")])), info = info)
      }
    }
  }
})

test_that("BSV and shrinkage of an nlme fit are those computed by hand", {
  fit <- fit_of("nlme")
  tb <- quillotTable(fit, transform = list(lKa = exp, lCl = exp))
  # VarCorr() prints the SDs to seven significant digits.
  vc <- nlme::VarCorr(fit)
  omega <- as.numeric(vc[c("lKe", "lKa", "lCl"), "StdDev"])
  sigma <- as.numeric(vc["Residual", "StdDev"])
  eta <- nlme::ranef(fit)
  expect_equal(tb[["BSV(SD)"]][1:3], omega, tolerance = 1e-6)
  # The CV% only for the log-normal parameters, those whose transform is exp.
  expect_equal(tb[["BSV(CV%)"]][1:3],
    c(NA, 100 * sqrt(exp(omega[2:3]^2) - 1)), tolerance = 1e-6)
  # The estimate of lKe's SD is within lme4's singularity tolerance of 0
  # (relative to sigma): its shrinkage would be noise, and is NA.
  expect_lt(omega[1] / sigma, 1e-4)
  expect_equal(tb[["Shrink(SD)%"]][1:3],
    c(NA, 100 * (1 - c(sd(eta$lKa), sd(eta$lCl)) / omega[2:3])),
    tolerance = 1e-5)

  # Only exp itself makes a parameter log-normal.
  expect_true(all(is.na(quillotTable(fit,
    transform = function(x) exp(x))[["BSV(CV%)"]])))
  expect_identical(quillotTable(fit, transform = exp)[["BSV(CV%)"]][2:3],
    tb[["BSV(CV%)"]][2:3])
})

test_that("BSV and shrinkage of an lmer fit are those computed by hand", {
  fit <- fit_of("lmer")
  tb <- quillotTable(fit)
  omega <- attr(lme4::VarCorr(fit)$Subject, "stddev")
  eta <- lme4::ranef(fit)$Subject
  expect_identical(row.names(tb), c("(Intercept)", "Days", "sigma"))
  expect_equal(tb[["BSV(SD)"]], c(unname(omega), NA), tolerance = 1e-12)
  expect_equal(tb[["Shrink(SD)%"]],
    c(unname(100 * (1 - vapply(eta, sd, 0) / omega)), NA), tolerance = 1e-12)
  expect_identical(unname(tb["sigma", "Estimate"]), sigma(fit))
  expect_true(all(is.na(tb["sigma", c("SE", "%RSE", "CI Lower", "CI Upper")])))

  # The same factor's terms written apart are all the factor's.
  fit <- fit_of("lmer_split")
  tb <- quillotTable(fit)
  vc <- lme4::VarCorr(fit)
  omega <- c(attr(vc[[1]], "stddev"), attr(vc[[2]], "stddev"))
  expect_equal(tb[["BSV(SD)"]][1:2], unname(omega[c("(Intercept)", "Days")]),
    tolerance = 1e-12)
  expect_false(anyNA(tb[["Shrink(SD)%"]][1:2]))
})

test_that("a random effect goes on the coefficient it describes, and none is dropped", {
  skip_if_not_installed("lme4")
  ss <- lme4::sleepstudy
  ss$period <- factor(ifelse(ss$Days > 4, "late", "early"))
  # The random effects are the levels of each period; the fixed effects an
  # intercept (the early level) and the contrast late - early. The SDs that
  # the random effects' covariance implies for those two coefficients:
  implied <- function(V) sqrt(c(V[1, 1], V[1, 1] + V[2, 2] - 2 * V[1, 2]))
  fit <- lme4::lmer(Reaction ~ period + (0 + period | Subject), ss)
  V <- lme4::VarCorr(fit)$Subject
  eta <- as.matrix(lme4::ranef(fit)$Subject)
  dev <- cbind(eta[, 1], eta[, 2] - eta[, 1])
  tb <- quillotTable(fit)
  expect_identical(row.names(tb), c("(Intercept)", "periodlate", "sigma"))
  expect_equal(tb[["BSV(SD)"]][1:2], implied(V), tolerance = 1e-12)
  expect_equal(round(tb[["BSV(SD)"]][1:2], 1), c(27.4, 31.2))
  expect_equal(tb[["Shrink(SD)%"]][1:2],
    100 * (1 - apply(dev, 2, sd) / implied(V)), tolerance = 1e-12)

  # nlme's lme, the same model.
  fit <- nlme::lme(Reaction ~ period, ss, random = ~ 0 + period | Subject)
  V <- nlme::getVarCov(fit)
  tb <- quillotTable(fit)
  expect_equal(tb[["BSV(SD)"]][1:2], implied(V), tolerance = 1e-10)

  # A random slope without a fixed one has a row of its own, after the fixed
  # effects, with its SD and shrinkage and nothing else.
  fit <- lme4::lmer(Reaction ~ 1 + (Days | Subject), lme4::sleepstudy)
  omega <- attr(lme4::VarCorr(fit)$Subject, "stddev")
  eta <- lme4::ranef(fit)$Subject
  tb <- quillotTable(fit)
  expect_identical(row.names(tb), c("(Intercept)", "Days | Subject", "sigma"))
  expect_identical(tb$Parameter[2], "Days | Subject")
  expect_equal(tb[["BSV(SD)"]][1:2], unname(omega), tolerance = 1e-12)
  expect_equal(round(tb[["BSV(SD)"]][2], 1), 11.9)
  expect_equal(tb[["Shrink(SD)%"]][2], 100 * (1 - sd(eta$Days) / omega[[2]]),
    tolerance = 1e-12)
  expect_true(all(is.na(tb[2, c("Estimate", "SE", "%RSE", "Back-transformed",
    "CI Lower", "CI Upper", "BSV(CV%)")])))
  # labels name such a row too.
  expect_identical(quillotTable(fit,
    labels = c("Days | Subject" = "Slope"))$Parameter[2], "Slope")
})

test_that("an nlme fit with a covariate on a parameter", {
  skip_if_not_installed("nlme")
  fit <- nlme::nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
    fixed = list(lKe ~ 1, lKa ~ 1, lCl ~ Wt),
    random = nlme::pdDiag(lKa + lCl ~ 1), start = c(-2.4, 0.45, -3.2, 0))
  tb <- quillotTable(fit, transform = list(lKa = exp, "lCl.(Intercept)" = exp))
  expect_identical(row.names(tb),
    c("lKe", "lKa", "lCl.(Intercept)", "lCl.Wt", "sigma"))
  # lCl's random effect varies its intercept, not its slope on weight.
  # VarCorr() prints the SDs to seven significant digits.
  omega <- as.numeric(nlme::VarCorr(fit)[c("lKa", "lCl.(Intercept)"), "StdDev"])
  expect_equal(tb[["BSV(SD)"]], c(NA, omega, NA, NA), tolerance = 1e-6)
  expect_equal(tb[["BSV(CV%)"]],
    c(NA, 100 * sqrt(exp(omega^2) - 1), NA, NA), tolerance = 1e-6)
  eta <- nlme::ranef(fit)
  expect_equal(tb[["Shrink(SD)%"]][2:3],
    unname(100 * (1 - vapply(eta, sd, 0) / tb[["BSV(SD)"]][2:3])),
    tolerance = 1e-10)
})

test_that("the residual error's rows", {
  # lm and nls: sigma with its exact chi-square bounds on the residual df.
  for (name in c("lm", "nls")) {
    fit <- fit_of(name)
    s <- sigma(fit)
    df <- df.residual(fit)
    tb <- quillotTable(fit, level = 0.9, transform = exp)
    row <- tb["sigma", ]
    expect_identical(row$Estimate, c(sigma = s), info = name)
    expect_identical(row[["Back-transformed"]], s, info = name)
    expect_equal(c(row[["CI Lower"]], row[["CI Upper"]]),
      sqrt(df * s^2 / qchisq(c(0.95, 0.05), df)), tolerance = 1e-12,
      info = name)
    expect_equal(unname(row$SE), s / sqrt(2 * df), tolerance = 1e-12,
      info = name)
    expect_equal(row[["%RSE"]], 100 / sqrt(2 * df), tolerance = 1e-12,
      info = name)
    # The transform is the fixed effects', never the residual error's.
    expect_true(is.na(row[["BSV(CV%)"]]), info = name)
  }
  # Labelled, as a parameter table names it.
  tb <- quillotTable(fit_of("lm"), labels = c(sigma = "Additive error SD"))
  expect_identical(tb$Parameter, c("(Intercept)", "speed", "Additive error SD"))

  # nlme's fits: the correlation structure's and variance function's
  # parameters, then sigma, with the bounds of intervals().
  skip_if_not_installed("nlme")
  fit <- nlme::gls(follicles ~ sin(2 * pi * Time), nlme::Ovary,
    correlation = nlme::corAR1(form = ~ 1 | Mare),
    weights = nlme::varPower())
  tb <- quillotTable(fit, level = 0.9)
  iv <- nlme::intervals(fit, level = 0.9, which = "var-cov")
  expect_identical(row.names(tb)[3:5], c("Phi", "power", "sigma"))
  expect_equal(unname(as.matrix(tb[3:5, c("CI Lower", "Estimate", "CI Upper")])),
    unname(rbind(iv$corStruct, iv$varStruct, iv$sigma)), tolerance = 1e-10)
  expect_false(anyNA(tb[3:5, "SE"]))

  # Other structures, against intervals() too; where nlme has no
  # approximate covariance, the estimates alone; a fixed sigma is no row.
  for (name in c("lme_varident", "gls_car1_exp", "gls_arma", "nlme_theoph")) {
    fit <- fit_of(name)
    tb <- quillotTable(fit)
    iv <- nlme::intervals(fit, which = "var-cov")
    expected <- rbind(iv$corStruct, iv$varStruct, sigma = iv$sigma)
    rows <- nrow(tb) - rev(seq_len(nrow(expected))) + 1L
    expect_identical(row.names(tb)[rows], rownames(expected), info = name)
    expect_equal(unname(as.matrix(tb[rows, c("CI Lower", "Estimate", "CI Upper")])),
      unname(expected), tolerance = 1e-10, info = name)
  }
  tb <- quillotTable(fit_of("lme_no_apvar"))
  expect_identical(row.names(tb), c("(Intercept)", "age", "sigma"))
  expect_identical(unname(tb$Estimate[3]), fit_of("lme_no_apvar")$sigma)
  expect_true(all(is.na(tb[3, c("SE", "%RSE", "CI Lower", "CI Upper")])))
  expect_identical(row.names(quillotTable(fit_of("lme_fixed_sigma"))),
    c("(Intercept)", "age"))

  # An nls parameter named sigma keeps its name; the residual row is sigma.1.
  fit <- nls(y ~ a + sigma * x, data.frame(x = 1:6, y = c(1, 3, 2, 5, 4, 7)),
    start = c(a = 0, sigma = 1))
  expect_identical(row.names(quillotTable(fit)), c("a", "sigma", "sigma.1"))
})

test_that("tables of every kind of fit stack and store alike", {
  skip_if_not_installed("nlme")
  names <- c("lm", "glm_poisson", "nls", "gls", "lme", "nlme", "lmer",
    "glmer", "nlmer", "polr")
  tables <- list()
  for (name in names) {
    pkg <- fit_needs(name)
    if (!is.null(pkg) && !requireNamespace(pkg, quietly = TRUE)) next
    fit <- fit_of(name)
    tables[[paste(name, "plain")]] <- suppressWarnings(quillotTable(fit))
    # The nlmer fit's estimates are in the hundreds: exp() has no number.
    tables[[paste(name, "exp")]] <- suppressWarnings(quillotTable(fit,
      transform = if (name == "nlmer") sqrt else exp, level = 0.8))
  }
  for (tb in tables) expect_identical(names(tb), schema)
  stacked <- do.call(rbind, unname(Map(function(model, tb) {
    cbind(Model = model, Row = row.names(tb), tb)
  }, names(tables), tables)))
  expect_identical(nrow(stacked), sum(vapply(tables, nrow, 0L)))
  expect_identical(sort(unique(stacked[["CI Level"]])), c(0.8, 0.95))

  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  for (model in names(tables)) {
    DBI::dbWriteTable(con, "parameters", cbind(Model = model, tables[[model]]),
      append = TRUE, row.names = TRUE)
  }
  back <- DBI::dbReadTable(con, "parameters", row.names = FALSE,
    check.names = FALSE)
  for (model in names(tables)) {
    one <- back[back$Model == model, schema]
    rownames(one) <- back$row_names[back$Model == model]
    quillotParFixedDf(one)
    expect_equal(one, tables[[model]], tolerance = 1e-14, info = model)
  }
})

test_that("a fixed effect without a random effect has NA variability", {
  fit <- fit_of("lme_nested")
  tb <- quillotTable(fit, group = "Subject")
  expect_identical(is.na(tb[["BSV(SD)"]]), c(FALSE, TRUE, TRUE))
  expect_identical(is.na(tb[["Shrink(SD)%"]]), c(FALSE, TRUE, TRUE))

  fit <- fit_of("glmer")
  tb <- quillotTable(fit, transform = exp)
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

  # Crossed factors: the first that lme4 lists, the one with the most
  # levels.
  fit <- fit_of("lmer_crossed")
  vc <- lme4::VarCorr(fit)
  eta <- lme4::ranef(fit)
  for (g in c("plate", "sample")) {
    tb <- quillotTable(fit, group = g)
    omega <- attr(vc[[g]], "stddev")[[1]]
    expect_equal(tb[["BSV(SD)"]][1], omega, tolerance = 1e-12, info = g)
    expect_equal(tb[["Shrink(SD)%"]][1],
      100 * (1 - sd(eta[[g]][[1]]) / omega), tolerance = 1e-12, info = g)
  }
  expect_identical(quillotTable(fit), quillotTable(fit, group = "plate"))
})

test_that("an nlme fit with nested groups puts each level's random effect on its parameter", {
  fit <- fit_of("nlme_nested")
  eta <- nlme::ranef(fit)
  # VarCorr() lists Type's SD on its second line, Plant's on its fourth.
  omega <- as.numeric(nlme::VarCorr(fit)[c(2, 4), "StdDev"])
  for (g in c("Type", "Plant")) {
    tb <- quillotTable(fit, group = g)
    k <- if (g == "Type") 1L else 2L
    expect_identical(row.names(tb), c("Asym", "lrc", "c0", "sigma"), info = g)
    expect_equal(tb[["BSV(SD)"]], c(omega[k], NA, NA, NA), tolerance = 1e-6,
      info = g)
    expect_equal(tb[["Shrink(SD)%"]][1],
      100 * (1 - sd(eta[[g]]$Asym) / tb[["BSV(SD)"]][1]), tolerance = 1e-12,
      info = g)
  }
})

test_that("an lme codes the random effects with the contrasts it was given", {
  # Sum-to-zero contrasts in both parts: each random effect is the fixed
  # coefficient of its name.
  fit <- fit_of("lme_contr_sum")
  tb <- quillotTable(fit)
  expect_identical(row.names(tb), c("(Intercept)", "stage1", "sigma"))
  omega <- sqrt(diag(nlme::getVarCov(fit)))
  expect_equal(tb[["BSV(SD)"]][1:2], unname(omega), tolerance = 1e-10)
  eta <- nlme::ranef(fit)
  expect_equal(tb[["Shrink(SD)%"]][1:2],
    unname(100 * (1 - vapply(eta, sd, 0) / omega)), tolerance = 1e-10)

  # A factor of the random part alone: no warning of its contrasts, and a
  # row of its own.
  d <- as.data.frame(nlme::Orthodont)
  d$stage <- factor(ifelse(d$age > 10, "late", "early"))
  fit <- nlme::lme(distance ~ age, d, random = ~ stage | Subject)
  expect_no_warning(tb <- quillotTable(fit))
  expect_identical(row.names(tb),
    c("(Intercept)", "age", "stagelate | Subject", "sigma"))
})

test_that("an lme's random effects are placed on the rows it fitted", {
  # `subset` leaves out the last age, a level of the factor; NA rows are
  # left out too. The random intercept is still the intercept's.
  d <- as.data.frame(nlme::Orthodont)
  d$agef <- factor(d$age)
  d$distance[c(5, 30)] <- NA
  fit <- nlme::lme(distance ~ agef, d, random = ~ 1 | Subject,
    subset = age < 14, na.action = na.omit)
  tb <- quillotTable(fit)
  expect_identical(row.names(tb), c("(Intercept)", "agef10", "agef12", "sigma"))
  omega <- sqrt(nlme::getVarCov(fit)[1, 1])
  expect_equal(tb[["BSV(SD)"]], c(omega, NA, NA, NA), tolerance = 1e-10)
  expect_equal(tb[["Shrink(SD)%"]][1],
    100 * (1 - sd(nlme::ranef(fit)[[1]]) / omega), tolerance = 1e-10)
})

test_that("an lme that keeps no data has a row of its own for each random effect", {
  # keep.data = FALSE, and variables taken from the workspace rather than a
  # `data` argument: the fit holds no data to build its design from.
  d <- as.data.frame(nlme::Orthodont)
  distance <- d$distance
  age <- d$age
  Subject <- d$Subject
  fits <- list(
    keep_data = nlme::lme(distance ~ age, d, random = ~ age | Subject,
      keep.data = FALSE),
    workspace = nlme::lme(distance ~ age, random = ~ age | Subject)
  )
  for (nm in names(fits)) {
    fit <- fits[[nm]]
    tb <- quillotTable(fit)
    expect_identical(row.names(tb), c("(Intercept)", "age",
      "(Intercept) | Subject", "age | Subject", "sigma"), info = nm)
    expect_equal(tb[["BSV(SD)"]][3:4],
      unname(sqrt(diag(nlme::getVarCov(fit)))), tolerance = 1e-10, info = nm)
    expect_true(all(is.na(tb[["BSV(SD)"]][c(1:2, 5)])), info = nm)
  }
})

test_that("every pd class gives the rows of its equivalent, BSV and shrinkage by hand", {
  skip_if_not_installed("nlme")
  O <- nlme::Orthodont
  lme_with <- function(pd) {
    nlme::lme(distance ~ age, O, random = list(Subject = pd))
  }
  # Each fit's SDs and shrinkage from its own VarCorr() or getVarCov() and
  # ranef(), the random effects being the fixed effects' coefficients.
  by_hand <- function(fit) {
    if (inherits(fit, "merMod")) {
      vc <- as.data.frame(lme4::VarCorr(fit))
      vc <- vc[vc$grp != "Residual" & is.na(vc$var2), ]
      omega <- setNames(vc$sdcor, vc$var1)[c("(Intercept)", "age")]
      eta <- lme4::ranef(fit)$Subject
    } else {
      omega <- sqrt(diag(as.matrix(nlme::getVarCov(fit))))
      eta <- nlme::ranef(fit)
    }
    list(omega = unname(omega),
      shrink = unname(100 * (1 - vapply(eta[names(omega)], sd, 0) / omega)))
  }
  fits <- list(
    diag = lme_with(nlme::pdDiag(~ age)),
    symm = lme_with(nlme::pdSymm(~ age)),
    blocked = lme_with(nlme::pdBlocked(list(~ 1, ~ age - 1))),
    blocked_ident = lme_with(nlme::pdBlocked(list(nlme::pdIdent(~ 1),
      nlme::pdIdent(~ age - 1)))),
    logchol = lme_with(nlme::pdLogChol(~ age)),
    ident = lme_with(nlme::pdIdent(~ age)),
    compsymm = lme_with(nlme::pdCompSymm(~ age))
  )
  if (requireNamespace("lme4", quietly = TRUE)) {
    fits$lmer_diag <- lme4::lmer(distance ~ age + (1 | Subject) +
      (0 + age | Subject), O)
    fits$lmer_symm <- lme4::lmer(distance ~ age + (age | Subject), O)
  }
  # The same model in another form: equal likelihoods (to the fits' own
  # convergence), the same rows.
  equivalent <- c(blocked = "diag", blocked_ident = "diag", logchol = "symm",
    lmer_diag = "diag", lmer_symm = "symm")
  for (nm in names(fits)) {
    tb <- quillotTable(fits[[nm]])
    expect_identical(row.names(tb), c("(Intercept)", "age", "sigma"), info = nm)
    hand <- by_hand(fits[[nm]])
    expect_equal(tb[["BSV(SD)"]][1:2], hand$omega, tolerance = 1e-6, info = nm)
    expect_equal(tb[["Shrink(SD)%"]][1:2], hand$shrink, tolerance = 1e-6,
      info = nm)
    other <- equivalent[nm]
    if (!is.na(other) && other %in% names(fits)) {
      expect_equal(as.numeric(logLik(fits[[nm]])),
        as.numeric(logLik(fits[[other]])), tolerance = 1e-6, info = nm)
      expect_identical(row.names(tb), row.names(quillotTable(fits[[other]])),
        info = nm)
    }
  }
})

test_that("a design that cannot be rebuilt is an error that says why", {
  skip_if_not_installed("nlme")
  # The data that the fit keeps have lost a variable of its random part
  # (as a user's edit of fit$data would): rows of their own for its random
  # effects would change the table's shape without a word.
  fit <- fit_of("lme")
  fit$data$age <- NULL
  err <- tryCatch(quillotTable(fit), error = identity)
  expect_identical(conditionCall(err)[[1]], as.name("quillotTable"))
  expect_identical(conditionMessage(err), paste0(
    "the design of the random effects of `fit` (class \"lme\") could not ",
    "be rebuilt, to put them on the fixed effects they describe: ",
    tryCatch(eval(quote(age), fit$data, emptyenv()), error = conditionMessage)))
})

test_that("the map from the designs' distinct rows is the map from all rows", {
  skip_if_not_installed("lme4")
  # Random slopes on a three-level factor coded otherwise than the fixed
  # effects (treatment against sum-to-zero contrasts), and a continuous
  # slope without a fixed one: each row of the designs repeats many times,
  # and the map has coefficients other than 0 and 1, and a column outside.
  ss <- lme4::sleepstudy
  ss$period <- factor(cut(ss$Days, c(-1, 2, 5, 9), c("a", "b", "c")))
  fit <- lme4::lmer(Reaction ~ period + (0 + period + Days | Subject), ss,
    contrasts = list(period = "contr.sum"))
  params <- names(lme4::fixef(fit))
  terms <- fit@cnms$Subject
  d <- quillot:::merMod_designs(fit, "Subject", params, terms)
  distinct <- quillot:::distinct_rows(d$X, d$Z)
  expect_identical(length(distinct$at), 10L)
  expect_identical(sum(distinct$count), nrow(ss))
  full <- quillot:::design_map(params, terms, d$X, d$Z, distinct = FALSE)
  # Equal within the rounding of the least squares on 180 rows.
  expect_equal(quillot:::design_map(params, terms, d$X, d$Z), full,
    tolerance = 1e-12)
  # By hand: a level's indicator is the fixed effects' design of that level
  # times the inverse of the coding, cbind(1, contr.sum(3)).
  A <- solve(cbind(1, contr.sum(3)))
  expect_equal(unname(full[, 1:3]), unname(A), tolerance = 1e-12)
  expect_true(all(is.na(full[, "Days"])))
  V <- unclass(lme4::VarCorr(fit)$Subject)[1:3, 1:3]
  expect_equal(quillotTable(fit)[["BSV(SD)"]][1:3],
    sqrt(diag(A %*% V %*% t(A))), tolerance = 1e-10)
})

test_that("transform: one function, a named list, a decreasing function", {
  fit <- fit_of("lm")
  ci <- unname(confint(fit))
  est <- unname(coef(fit))

  tb <- quillotTable(fit, transform = exp)
  expect_identical(tb[["Back-transformed"]][1:2], exp(est))
  expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]])[1:2, ], exp(ci),
    tolerance = 1e-14)
  expect_identical(tb$Estimate[1:2], coef(fit))

  tb <- quillotTable(fit, transform = list(speed = exp))
  expect_identical(tb[["Back-transformed"]][1:2], c(est[1], exp(est[2])))
  expect_equal(tb[["CI Lower"]][1:2], c(ci[1, 1], exp(ci[2, 1])), tolerance = 1e-14)

  # Decreasing: the bounds swap so that Lower <= Upper.
  tb <- quillotTable(fit, transform = function(x) -2 * x)
  expect_identical(tb[["Back-transformed"]][1:2], -2 * est)
  expect_equal(tb[["CI Lower"]][1:2], -2 * ci[, 2], tolerance = 1e-14)
  expect_equal(tb[["CI Upper"]][1:2], -2 * ci[, 1], tolerance = 1e-14)

  # One call for all the parameters that share a function.
  calls <- 0L
  counting <- function(x) {
    calls <<- calls + 1L
    x
  }
  tb <- quillotTable(fit, transform = counting)
  expect_identical(calls, 1L)
  expect_identical(tb[["Back-transformed"]][1:2], est)
  tb <- quillotTable(fit, transform = list(speed = counting,
    "(Intercept)" = counting))
  expect_identical(calls, 2L)
  expect_equal(tb[["CI Upper"]][1:2], ci[, 2], tolerance = 1e-14)

  # Functions alike in text but not identical: closures of one factory, and
  # functions whose constants print alike; each keeps its own values.
  shift <- function(k) function(x) x + k
  tb <- quillotTable(fit, transform = list("(Intercept)" = shift(1),
    speed = shift(2)))
  expect_identical(tb[["Back-transformed"]][1:2], est + 1:2)
  near <- list(function(x) x, function(x) x)
  body(near[[1]]) <- call("+", quote(x), 0.3)
  body(near[[2]]) <- call("+", quote(x), 0.1 + 0.2)
  tb <- quillotTable(fit, transform = list("(Intercept)" = near[[1]],
    speed = near[[2]]))
  expect_identical(tb[["Back-transformed"]][1:2], est + c(0.3, 0.1 + 0.2))
})

test_that("labels name the parameters they are given for", {
  fit <- fit_of("nlme")
  tb <- quillotTable(fit, transform = exp, labels = c(lCl = "Cl", lKa = "Ka"))
  expect_identical(tb$Parameter, c("lKe", "Ka", "Cl", "sigma"))
  expect_identical(row.names(tb), c("lKe", "lKa", "lCl", "sigma"))
  expect_identical(quillotTable(fit, labels = character())$Parameter,
    c("lKe", "lKa", "lCl", "sigma"))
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
  expect_identical(row.names(tb), c("(Intercept)", "x", "x2", "sigma"))
  expect_true(all(is.na(unlist(tb[3, 2:10]))))
  expect_false(anyNA(unlist(tb[1:2, 2:7])))
  expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]])[1:3, ],
    exp(unname(confint(fit))), tolerance = 1e-12)
})

test_that("one fixed effect, a zero estimate, an unknown class", {
  tb <- quillotTable(lm(dist ~ 1, cars))
  expect_identical(dim(tb), c(2L, 12L))
  expect_equal(tb[["CI Lower"]][1], confint(lm(dist ~ 1, cars))[1, 1],
    tolerance = 1e-12)

  # %RSE is NA where the estimate is 0.
  fit <- lm(y ~ 0 + x, data.frame(x = c(1, -1), y = c(1, 1)))
  tb <- quillotTable(fit)
  expect_identical(tb$Estimate[1], c(x = 0))
  expect_gt(tb$SE[1], 0)
  expect_identical(tb[["%RSE"]][1], NA_real_)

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
  expect_identical(names(second$Estimate), c("(Intercept)", "Days", "sigma"))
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
    list(quote(quillotTable(list(lm_fit, lm_fit))), paste(
      "`fit` is a list without names; name the fits, list(m1 = fit1, m2 =",
      "fit2), since the names fill the \"Model\" column.")),
    list(quote(quillotTable(no_vcov)), paste0(
      "`fit` (class \"coefOnly\") has no usable vcov(): ", r_message(vcov(no_vcov)))),
    list(quote(quillotTable(counts)), paste0(
      "`fit` is an object of class \"table\", not a model fit: ", needed)),
    list(quote(quillotTable(1:3)), paste0(
      "`fit` is an integer vector of length 3, not a model fit: ", needed)),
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
        "does not have; its fixed effects are \"(Intercept)\", \"speed\".")),
    list(quote(quillotTable(lm_fit, transform = counting, labels = c(Speed = "v"))),
      paste("`labels` names row \"Speed\", which the table does not have;",
        "its rows are \"(Intercept)\", \"speed\", \"sigma\".")),
    list(quote(quillotTable(lm_fit, transform = list(sigma = exp))),
      paste("`transform` names parameter \"sigma\", which the fit does not",
        "have; its fixed effects are \"(Intercept)\", \"speed\".")),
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
      "each value it is given; given 10, it returned a double vector of length 1.")),
    list(quote(quillotTable(lm_fit, transform = function(x) stop("no logs here"))),
      "transform for \"(Intercept)\", \"speed\" failed: no logs here"),
    list(quote(quillotTable(lm_fit, group = 1)),
      "`group` must be NULL or the name of one grouping factor of the fit; it is 1."),
    list(quote(quillotTable(lm_fit, group = "Subject")), paste(
      "`group` is \"Subject\", but `fit` (class \"lm\") has no random effects,",
      "so no grouping factors.")),
    list(quote(quillotTable(lm_fit, levels = 0.9)), "unused argument (levels = 0.9)"),
    list(quote(quillotTable(lm_fit, NULL, 0.9, "Wald", NULL, NULL, "x", y = 2)),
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

test_that("an object that only looks like a fit is refused by both builders", {
  lacks <- function(cls, parts) {
    sprintf("`fit` is of class %s but lacks its components %s: it is not a fitted model.",
      cls, paste0("\"", parts, "\"", collapse = ", "))
  }
  nlme_parts <- c("coefficients", "varFix", "sigma", "dims", "modelStruct",
    "fixDF", "groups")
  lme4_parts <- c("resp", "pp", "frame", "flist", "cnms", "theta")
  cases <- list(
    list(structure(list(), class = "lm"), lacks("\"lm\"",
      c("coefficients", "residuals", "df.residual"))),
    list(structure(list(), class = c("glm", "lm")), lacks("\"glm\"/\"lm\"",
      c("coefficients", "residuals", "df.residual", "family"))),
    list(structure(list(), class = "nls"), lacks("\"nls\"", c("m", "convInfo"))),
    list(structure(list(), class = "gls"), lacks("\"gls\"",
      c("coefficients", "varBeta", "sigma", "dims", "modelStruct"))),
    list(structure(list(), class = "lme"), lacks("\"lme\"", nlme_parts)),
    list(structure(list(), class = c("nlme", "lme")),
      lacks("\"nlme\"/\"lme\"", c(nlme_parts, "plist", "map"))),
    list(structure(list(), class = "lmerMod"), lacks("\"lmerMod\"", lme4_parts)),
    list(structure(list(), class = "merMod"), lacks("\"merMod\"", lme4_parts))
  )
  # An S4 lme4 fit made by new(): its slots hold empty prototypes.
  if (requireNamespace("lme4", quietly = TRUE)) {
    cases <- c(cases, list(list(methods::new("lmerMod"), lacks("\"lmerMod\"",
      c("frame", "flist", "cnms", "theta")))))
  }
  for (case in cases) {
    for (builder in c("quillotTable", "quillotRandom")) {
      err <- tryCatch(do.call(builder, list(case[[1]])), error = identity)
      info <- paste(builder, class(case[[1]])[1])
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), case[[2]], info = info)
      expect_identical(conditionCall(err)[[1]], as.name(builder), info = info)
    }
  }
  # A fit whose components are all there but empty is still a fit.
  expect_identical(row.names(quillotTable(lm(dist ~ 0, cars))), "sigma")
})

test_that("an lm without residual degrees of freedom takes the normal quantile", {
  # MASS's rlm() is an lm whose df.residual is NA; its confint() is NA.
  fit <- fit_of("rlm")
  tb <- quillotTable(fit, level = 0.9)
  fixed <- seq_along(coef(fit))
  expect_false(anyNA(tb[fixed, 1:7]))
  expect_equal(cbind(tb[["CI Lower"]], tb[["CI Upper"]])[fixed, ],
    unname(confint.default(fit, level = 0.9)), tolerance = 1e-12)
  # Its scale estimate has no chi-square bounds.
  expect_identical(unname(tb$Estimate[["sigma"]]), sigma(fit))
  expect_true(all(is.na(tb["sigma", c("SE", "CI Lower", "CI Upper")])))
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

test_that("%RSE is that of the value reported: the back-transformed one", {
  fit <- fit_of("lm")
  est <- unname(coef(fit))
  se <- unname(sqrt(diag(vcov(fit))))
  # exp: by the delta method, SE(exp(b)) / exp(b) = SE, exactly.
  tb <- quillotTable(fit, transform = exp)
  expect_identical(tb[["%RSE"]][1:2], 100 * se)
  # Any other function: |f'(b)| SE / |f(b)|, f' by a central difference.
  tb <- quillotTable(fit, transform = list(speed = function(x) x^3))
  expect_identical(tb[["%RSE"]][1], 100 * se[1] / abs(est[1]))
  expect_equal(tb[["%RSE"]][2], 100 * 3 * se[2] / abs(est[2]),
    tolerance = 1e-9)
  # A log-parameter's own RSE changes with the units of the parameter; the
  # back-transformed value's does not.
  shifted <- lm(log(dist) ~ 1, cars)
  rescaled <- lm(log(dist / 10) ~ 1, cars)
  expect_false(isTRUE(all.equal(quillotTable(shifted)[["%RSE"]][1],
    quillotTable(rescaled)[["%RSE"]][1])))
  expect_equal(quillotTable(shifted, transform = exp)[["%RSE"]][1],
    quillotTable(rescaled, transform = exp)[["%RSE"]][1], tolerance = 1e-12)
})

test_that("corners: bounds without a value, bounds that leave out the estimate", {
  d <- data.frame(x = 1:5, y = c(0.6, 1, 1.4, 2.2, 2.4))
  fit <- lm(y ~ x, d)
  ci <- confint(fit)
  # sqrt() has no value at the negative lower bound; the upper keeps its own.
  expect_warning(tb <- quillotTable(fit, transform = list("(Intercept)" = sqrt)),
    paste("transform for \"(Intercept)\" warned: NaNs produced; it gives NaN",
      "for the lower bound of \"(Intercept)\"."), fixed = TRUE)
  expect_identical(tb[["CI Lower"]][1], NaN)
  expect_equal(tb[["CI Upper"]][1], sqrt(ci[1, 2]), tolerance = 1e-14)
  expect_equal(tb[["CI Lower"]][2], ci[2, 1], tolerance = 1e-14)

  # A transform that is not monotone between the bounds.
  w <- tryCatch(quillotTable(fit, transform = list("(Intercept)" = function(x) x^2)),
    warning = identity)
  expect_s3_class(w, "warning")
  expect_identical(conditionMessage(w), paste("the back-transformed estimate",
    "of \"(Intercept)\" lies outside its own bounds: the transform is not",
    "monotone between the bounds, or has a pole there."))
  expect_identical(conditionCall(w)[[1]], as.name("quillotTable"))
  tb <- suppressWarnings(quillotTable(fit,
    transform = list("(Intercept)" = function(x) x^2)))
  expect_equal(c(tb[["CI Lower"]][1], tb[["CI Upper"]][1]),
    unname(sort(ci[1, ]^2)), tolerance = 1e-14)

  # No residual degrees of freedom: no t quantile, said for whom.
  exact <- lm(y ~ x, data.frame(x = 1:2, y = c(1, 3)))
  w <- tryCatch(quillotTable(exact), warning = identity)
  expect_identical(conditionMessage(w), paste("Student's t has no quantile",
    "for \"(Intercept)\", \"x\", with 0 degrees of freedom: their bounds are NaN."))
})

test_that("corners of the default method: names, aliased and negative variances", {
  fake <- function(est, v) structure(list(est = est, v = v), class = "fakeFit")
  local({
    registerS3method("coef", "fakeFit", function(object, ...) object$est)
    registerS3method("vcov", "fakeFit", function(object, ...) object$v)
  })
  # vcov() names its rows and columns, but not every estimate: an error,
  # not a read by position.
  partial <- fake(c(a = 1, b = 2, c = 3),
    matrix(diag(3), 3, dimnames = list(c("a", "x", "y"), c("a", "x", "y"))))
  expect_error(quillotTable(partial), paste("vcov() of `fit` (class",
    "\"fakeFit\") names its rows and columns, but not \"b\", \"c\" of coef();",
    "its names are \"a\", \"x\", \"y\"."), fixed = TRUE)
  # Without names, by position.
  tb <- quillotTable(fake(c(a = 1, b = 2), diag(c(4, 9))))
  expect_identical(unname(tb$SE), c(2, 3))
  # An aliased coefficient (coxph keeps its variance at 0) has no SE.
  tb <- quillotTable(fake(c(a = 1, b = NA), diag(c(4, 0))))
  expect_identical(unname(tb$SE), c(2, NA))
  expect_true(all(is.na(tb[2, 2:10])))
  # A negative variance: NaN, said for whom.
  w <- tryCatch(quillotTable(fake(c(a = 1, b = 2), diag(c(4, -1)))),
    warning = identity)
  expect_identical(conditionMessage(w), paste("vcov() of `fit` (class",
    "\"fakeFit\") gives a negative variance for \"b\": its SE and bounds are NaN."))
})

test_that("shrinkage is NA where the fit is singular in that random effect", {
  skip_if_not_installed("lme4")
  # No variation between groups: lme4 puts the SD at 0. (The nlme fit's
  # lKe above is the case of an SD next to 0.)
  set.seed(1)
  d <- data.frame(g = factor(rep(1:10, each = 5)), y = rnorm(50))
  fit <- suppressMessages(lme4::lmer(y ~ 1 + (1 | g), d))
  expect_true(lme4::isSingular(fit))
  tb <- quillotTable(fit)
  omega <- attr(lme4::VarCorr(fit)$g, "stddev")[[1]]
  expect_identical(tb[["BSV(SD)"]][1], omega)
  expect_identical(tb[["Shrink(SD)%"]][1], NA_real_)
})

test_that("lme4's default group is the outermost factor, in which the others are nested", {
  fit <- fit_of("lmer_occ")
  # lme4 lists the occasions first.
  expect_identical(names(fit@flist), c("Occ:Subject", "Subject"))
  vc <- lme4::VarCorr(fit)
  eta <- lme4::ranef(fit)
  shrink <- function(g) {
    omega <- attr(vc[[g]], "stddev")[[1]]
    c(omega, 100 * (1 - sd(eta[[g]][[1]]) / omega))
  }
  tb <- quillotTable(fit)
  expect_identical(tb, quillotTable(fit, group = "Subject"))
  expect_equal(c(tb[["BSV(SD)"]][1], tb[["Shrink(SD)%"]][1]),
    shrink("Subject"), tolerance = 1e-12)
  expect_identical(round(c(tb[["BSV(SD)"]][1], tb[["Shrink(SD)%"]][1]), 1),
    c(33.9, 11.8))
  occ <- quillotTable(fit, group = "Occ:Subject")
  expect_equal(c(occ[["BSV(SD)"]][1], occ[["Shrink(SD)%"]][1]),
    shrink("Occ:Subject"), tolerance = 1e-12)
  expect_identical(round(c(occ[["BSV(SD)"]][1], occ[["Shrink(SD)%"]][1]), 1),
    c(22.7, 30.5))

  # Subjects nested in sex: "Sex" in lme4 as in nlme.
  fit <- lme4::lmer(distance ~ age + (1 | Sex/Subject), nlme::Orthodont)
  expect_identical(names(fit@flist), c("Subject:Sex", "Sex"))
  expect_identical(quillotTable(fit), quillotTable(fit, group = "Sex"))
  expect_identical(quillotTable(fit_of("lme_nested")),
    quillotTable(fit_of("lme_nested"), group = "Sex"))

  # Nested and crossed factors: the first that lme4 lists of those nested in
  # no other. The days are crossed with the subjects.
  ss <- lme4::sleepstudy
  ss$Occ <- factor(ifelse(ss$Days < 5, "early", "late"))
  ss$Day <- factor(ss$Days)
  fit <- suppressMessages(lme4::lmer(Reaction ~ Days + (1 | Subject/Occ) +
    (1 | Day), ss))
  expect_identical(names(fit@flist), c("Occ:Subject", "Subject", "Day"))
  expect_identical(quillotTable(fit), quillotTable(fit, group = "Subject"))
})

# The fits of the stacked tables' tests, and each one's own table.
stack_fits <- function(names) {
  names <- names[vapply(names, function(name) {
    all(vapply(fit_needs(name) %||% character(), requireNamespace, NA,
      quietly = TRUE))
  }, NA)]
  lapply(setNames(nm = names), fit_of)
}

# The stacked table as a user would build it from the fits' own tables.
bound_tables <- function(tables) {
  out <- do.call(rbind, Map(function(model, tb) {
    cbind(Model = model, Name = row.names(tb), tb)
  }, names(tables), tables))
  row.names(out) <- NULL
  quillotParFixedDf(out)
  out
}

test_that("a named list of fits gives one table, keyed by Model and Name", {
  fits <- stack_fits(c("lm", "glm_poisson", "nls", "gls", "lme", "nlme",
    "lmer", "lmer_occ", "glmer", "polr"))
  for (level in c(0.95, 0.8)) {
    stacked <- quillotTable(fits, level = level)
    expect_identical(names(stacked), c("Model", "Name", schema))
    expect_identical(.row_names_info(stacked), -nrow(stacked))
    expect_type(stacked$Model, "character")
    expect_type(stacked$Name, "character")
    expect_identical(stacked,
      bound_tables(lapply(fits, quillotTable, level = level)))
  }
  # A list of one fit is that fit's table.
  one <- quillotTable(fits["lm"])
  expect_identical(one, bound_tables(list(lm = quillotTable(fits$lm))))
  expect_identical(one$Name, c("(Intercept)", "speed", "sigma"))
})

test_that("transform and labels apply to every fit that has the names they give", {
  fits <- list(linear = fit_of("lm"),
    quadratic = lm(dist ~ speed + I(speed^2), cars))
  transform <- list("I(speed^2)" = exp, speed = function(x) 2 * x)
  labels <- c("I(speed^2)" = "speed squared", sigma = "Residual SD")
  stacked <- quillotTable(fits, transform = transform, labels = labels)
  expect_identical(stacked, bound_tables(list(
    linear = quillotTable(fits$linear, transform = transform["speed"],
      labels = labels["sigma"]),
    quadratic = quillotTable(fits$quadratic, transform = transform,
      labels = labels))))
  expect_identical(stacked$Parameter, c("(Intercept)", "speed", "Residual SD",
    "(Intercept)", "speed", "speed squared", "Residual SD"))
  # One function for all.
  expect_identical(quillotTable(fits, transform = exp),
    bound_tables(lapply(fits, quillotTable, transform = exp)))
})

test_that("each element goes through the generic, a class's own method too", {
  # As a bootstrap's method would: the table of the fit it holds, its
  # bounds its own.
  own <- structure(list(fit = lm(dist ~ 1, cars)), class = "ownTable")
  local({
    registerS3method("quillotTable", "ownTable", function(fit, ...) {
      tb <- quillotTable(fit$fit, ...)
      tb[["CI Method"]] <- "own"
      tb
    }, envir = asNamespace("quillot"))
  })
  stacked <- quillotTable(list(mine = own, lm = fit_of("lm")),
    labels = c("(Intercept)" = "Mean", speed = "Speed"))
  expect_identical(stacked$Name, c("(Intercept)", "sigma", "(Intercept)",
    "speed", "sigma"))
  expect_identical(stacked$Parameter, c("Mean", "sigma", "Mean", "Speed",
    "sigma"))
  expect_identical(stacked[["CI Method"]][1:3], c("own", "own", "Wald"))
  # A method whose table leaves out a column does not stack.
  short <- structure(list(), class = "shortTable")
  local({
    registerS3method("quillotTable", "shortTable", function(fit, ...) {
      quillotTable(lm(dist ~ 1, cars), ...)[-12]
    }, envir = asNamespace("quillot"))
  })
  expect_error(quillotTable(list(lm = fit_of("lm"), short = short)),
    paste0("The tables of `fit[[\"lm\"]]` and `fit[[\"short\"]]` have ",
      "different columns, so they do not stack: ",
      paste0("\"", schema, "\"", collapse = ", "), " and ",
      paste0("\"", schema[-12], "\"", collapse = ", "), "."), fixed = TRUE)
})

test_that("the tables appended fit by fit to SQLite read back as the stacked one", {
  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  # The lm table, first, has no BSV: the database's columns are typed from
  # it.
  fits <- stack_fits(c("lm", "nls", "lme", "nlme", "lmer", "glmer"))
  stacked <- quillotTable(fits, transform = exp, level = 0.9)
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  for (model in names(fits)) {
    DBI::dbWriteTable(con, "parameters", quillotTable(fits[model],
      transform = exp, level = 0.9), append = TRUE, row.names = FALSE)
  }
  back <- DBI::dbReadTable(con, "parameters", row.names = FALSE,
    check.names = FALSE)
  quillotParFixedDf(back)
  expect_equal(back, stacked, tolerance = 1e-14)
  expect_identical(lapply(back, typeof), lapply(stacked, typeof))
})

test_that("a list of fits is refused when its names or elements are wrong", {
  lm_fit <- fit_of("lm")
  d <- data.frame(x = 1:5, y = c(0.6, 1, 1.4, 2.2, 2.4))
  negative <- lm(y ~ x, d)
  needed <- paste("quillotTable() builds the table of a model fit, such as",
    "lm(), glm(), nls(), nlme::lme(), nlme::nlme() or lme4::lmer() return.")
  model <- "since the names fill the \"Model\" column"
  cases <- list(
    list(quote(quillotTable(list())), paste("`fit` is an empty list; give a",
      "model fit, or a named list of them, one for each model.")),
    list(quote(quillotTable(list(lm_fit, lm_fit))), paste0(
      "`fit` is a list without names; name the fits, list(m1 = fit1, m2 = ",
      "fit2), ", model, ".")),
    list(quote(quillotTable(list(a = lm_fit, lm_fit, lm_fit))), paste0(
      "Every fit in the list `fit` must be named, ", model,
      "; elements 2, 3 are not.")),
    list(quote(quillotTable(list(a = lm_fit, a = lm_fit))), paste0(
      "`fit` names \"a\" more than once; each fit needs a name of its own, ",
      model, ".")),
    list(quote(quillotTable(list(run1 = lm_fit, run2 = cars))), paste(
      "`fit[[\"run2\"]]` is a data frame, not a model fit:", needed,
      "A parameter table that comes from elsewhere is normalised with quillotParFixedDf().")),
    list(quote(quillotTable(list(run1 = lm_fit, run2 = list(lm_fit)))), paste0(
      "`fit[[\"run2\"]]` is a list of 1 element, not a model fit: ", needed)),
    list(quote(quillotTable(list(run1 = lm_fit, run2 = lm_fit), level = 2)),
      "`level` must be a single number strictly between 0 and 1, such as 0.95; it is 2."),
    list(quote(quillotTable(list(a = lm_fit), transform = list(Speed = exp, speed = exp))),
      paste("`transform` names parameter \"Speed\", which no fit in `fit`",
        "has; their fixed effects are \"(Intercept)\", \"speed\".")),
    list(quote(quillotTable(list(a = lm_fit, b = negative), labels = c(Sigma = "SD"))),
      paste("`labels` names row \"Sigma\", which no table of the fits in",
        "`fit` has; their rows are \"(Intercept)\", \"speed\", \"sigma\", \"x\".")),
    list(quote(quillotTable(list(a = lm_fit, b = negative),
      transform = function(x) stop("no logs here"))),
      "`fit[[\"a\"]]`: transform for \"(Intercept)\", \"speed\" failed: no logs here"),
    list(quote(quillotTable(list(a = lm_fit, b = negative), group = "Subject")),
      paste("`fit[[\"a\"]]`: `group` is \"Subject\", but `fit` (class \"lm\")",
        "has no random effects, so no grouping factors.")),
    list(quote(quillotTable(list(a = lm_fit), levels = 0.9)),
      "`fit[[\"a\"]]`: unused argument (levels = 0.9)")
  )
  expect_refused(cases)
  # A data frame is still a data frame, not a list of fits.
  expect_error(quillotTable(cars), "`fit` is a data frame, not a model fit",
    fixed = TRUE)

  # A warning of one fit's table names it, with the call users made, and
  # options(warn = 2) makes it the error.
  fits <- list(a = lm(dist ~ 1, cars), b = negative)
  w <- tryCatch(quillotTable(fits, transform = list("(Intercept)" = sqrt)),
    warning = identity)
  expect_identical(conditionMessage(w), paste("`fit[[\"b\"]]`: transform for",
    "\"(Intercept)\" warned: NaNs produced; it gives NaN for the lower bound",
    "of \"(Intercept)\"."))
  expect_identical(conditionCall(w),
    quote(quillotTable(fits, transform = list("(Intercept)" = sqrt))))
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(quillotTable(fits, transform = list("(Intercept)" = sqrt)),
    "(converted from warning) `fit[[\"b\"]]`: transform for", fixed = TRUE)
})
