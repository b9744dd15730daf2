# nlme_varcov(): the variance-covariance parameters of nlme's fits against
# nlme::intervals(), and their SEs against a delta method computed through
# intervals() (helper-random.R). Fits come from helper-fits.R.

columns <- c("Group", "Term", "Estimate", "SE", "Lower", "Upper", "Method")

expect_schema <- function(tb, n, info = NULL, sigma = "Wald") {
  expect_identical(class(tb), "data.frame", info = info)
  expect_identical(names(tb), columns, info = info)
  # Automatic row names, 1 to n.
  expect_identical(.row_names_info(tb), -n, info = info)
  expect_true(is.character(tb$Group) && is.character(tb$Term), info = info)
  expect_true(all(vapply(tb[3:6], is.double, NA)), info = info)
  # Wald bounds on nlme's scale wherever there are bounds, but for sigma's
  # own kind where it has no apVar or is fixed.
  method <- c(rep("Wald", n - 1L), sigma)
  method[is.na(tb$Lower) & is.na(tb$Upper)] <- NA_character_
  expect_identical(tb$Method, method, info = info)
}

test_that("estimates and bounds are intervals()', SEs the delta method's", {
  skip_under_valgrind()
  # Random effects: pdDiag (nlme), pdSymm (nlme), pdLogChol (REML and ML;
  # three random effects), two levels, pdBlocked; with a varIdent; gls with
  # corAR1 and varPower, corCAR1 and varExp, corSymm (apVar's correlations
  # transformed as corNatural's) and corARMA (no closed form: nlme's own
  # back-transform); a gnls fit, whose own sigma is not the one intervals()
  # gives.
  fits <- c("nlme_theoph", "nlme_symm", "lme", "lme_ml", "lme_oxboys",
    "lme_nested", "lme_blocked", "lme_varident", "gls_ar1_power",
    "gls_car1_exp", "gls_corsymm", "gls_arma", "gnls_power")
  for (name in fits) {
    fit <- fit_of(name)
    expect_true(is.matrix(fit$apVar), info = name)
    for (level in c(0.95, 0.8)) {
      info <- paste(name, level)
      tb <- nlme_varcov(fit, level)
      own <- intervals_rows(fit, level)
      expect_schema(tb, nrow(own), info)
      expect_identical(tb$Group, own$Group, info = info)
      expect_identical(tb$Term, own$Term, info = info)
      expect_equal(tb$Estimate, own$Estimate, tolerance = 1e-10, info = info)
      expect_equal(tb$Lower, own$Lower, tolerance = 1e-10, info = info)
      expect_equal(tb$Upper, own$Upper, tolerance = 1e-10, info = info)
      expect_identical(tb$SE, nlme_varcov(fit, 0.5)$SE, info = info)
    }
    expect_equal(tb$SE, intervals_se(fit), tolerance = 1e-7, info = name)
  }

  # The rows of the nested fit and of the correlated one, as they print.
  expect_identical(nlme_varcov(fit_of("lme_nested"), 0.95)[1:2], data.frame(
    Group = c("Sex", "Subject", "Residual"),
    Term = c("(Intercept)", "(Intercept)", "sigma")))
  expect_identical(nlme_varcov(fit_of("lme"), 0.95)$Term,
    c("(Intercept)", "age", "Cor((Intercept),age)", "sigma"))
  expect_identical(nlme_varcov(fit_of("gls_ar1_power"), 0.95)$Term,
    c("Phi", "power", "sigma"))
})

test_that("without apVar, the estimates alone", {
  skip_under_valgrind()
  # The same models with apVar = FALSE in their controls: nlme keeps a
  # message in its place, and the fit is otherwise the same.
  pairs <- list(c("lme_no_apvar", "lme"), c("gls_ar1_no_apvar", "gls_ar1_power"))
  for (pair in pairs) {
    fit <- fit_of(pair[1])
    expect_true(is.character(fit$apVar), info = pair[1])
    own <- intervals_rows(fit_of(pair[2]))
    tb <- nlme_varcov(fit, 0.95)
    expect_schema(tb, nrow(own), pair[1])
    expect_identical(tb[1:2], own[1:2], info = pair[1])
    expect_equal(tb$Estimate, own$Estimate, tolerance = 1e-10, info = pair[1])
    na <- rep(NA_real_, nrow(own))
    expect_identical(tb[4:6], data.frame(SE = na, Lower = na, Upper = na),
      info = pair[1])
  }

  # Where nlme found its approximate covariance not positive definite: the
  # Theoph fit with a random effect on lKe, whose SD is almost 0.
  fit <- fit_of("nlme")
  expect_identical(fit$apVar,
    "Non-positive definite approximate variance-covariance")
  tb <- nlme_varcov(fit, 0.95)
  expect_identical(tb$Term, c("lKe", "lKa", "lCl", "sigma"))
  expect_identical(tb$Group, c(rep("Subject", 3), "Residual"))
  # VarCorr() prints the SDs to seven significant digits.
  expect_equal(tb$Estimate,
    as.numeric(nlme::VarCorr(fit)[c("lKe", "lKa", "lCl", "Residual"), "StdDev"]),
    tolerance = 1e-6)
  expect_true(all(is.na(unlist(tb[4:6]))))
})

test_that("a gls without correlation or variance structure: sigma alone", {
  skip_under_valgrind()
  # No apVar: intervals()' chi-square bounds, and the SE from the curvature
  # of the log-likelihood in log(sigma), here from refits with sigma fixed.
  for (name in c("gls", "gls_ml")) {
    fit <- fit_of(name)
    expect_null(fit$apVar)
    tb <- nlme_varcov(fit, 0.9)
    own <- intervals_rows(fit, 0.9)
    expect_schema(tb, 1L, name, sigma = "chi-square")
    expect_identical(tb[1:2], own[1:2], info = name)
    expect_equal(tb[c(3, 5, 6)], own[3:5], tolerance = 1e-10, info = name)
    loglik <- function(u) {
      as.numeric(logLik(nlme::gls(follicles ~ sin(2 * pi * Time), nlme::Ovary,
        method = fit$method, control = nlme::glsControl(sigma = exp(u)))))
    }
    u <- log(fit$sigma)
    h <- 1e-3
    curvature <- (loglik(u + h) - 2 * loglik(u) + loglik(u - h)) / h^2
    expect_equal(tb$SE, fit$sigma / sqrt(-curvature), tolerance = 1e-5,
      info = name)
  }
})

test_that("a sigma fixed by the control is given as fixed", {
  skip_under_valgrind()
  fit <- fit_of("lme_fixed_sigma")
  tb <- nlme_varcov(fit, 0.95)
  # intervals() leaves sigma out.
  own <- intervals_rows(fit)
  expect_schema(tb, nrow(own) + 1L, sigma = "fixed")
  expect_identical(tb[seq_len(nrow(own)), 1:2], own[1:2])
  expect_equal(tb[seq_len(nrow(own)), c(3, 5, 6)], own[3:5], tolerance = 1e-10)
  expect_identical(tb[nrow(tb), ], data.frame(Group = "Residual",
    Term = "sigma", Estimate = 1, SE = 0, Lower = 1, Upper = 1,
    Method = "fixed", row.names = nrow(tb)))
})

test_that("one SD for two random effects: a row for each", {
  skip_under_valgrind()
  fit <- fit_of("lme_ident")
  tb <- nlme_varcov(fit, 0.95)
  # intervals() gives the one parameter, named after the formula.
  own <- intervals_rows(fit)
  expect_identical(own$Term, c("age", "sigma"))
  expect_identical(tb$Term, c("(Intercept)", "age", "sigma"))
  expect_identical(tb$Group, c("Subject", "Subject", "Residual"))
  expect_equal(tb$Estimate, own$Estimate[c(1, 1, 2)], tolerance = 1e-10)
  # The SDs' bounds through a central difference of nlme's parameter.
  expect_equal(tb$Lower, own$Lower[c(1, 1, 2)], tolerance = 1e-8)
  expect_equal(tb$Upper, own$Upper[c(1, 1, 2)], tolerance = 1e-8)
  expect_equal(tb$SE, intervals_se(fit)[c(1, 1, 2)], tolerance = 1e-7)
})

test_that("apVar in the matrix logarithm's parameters: SDs and correlations still", {
  skip_under_valgrind()
  # With natural = FALSE, intervals() gives bounds on variances and
  # covariances; the table gives the SDs and the correlation, as for the
  # same model with natural = TRUE, whose fit is the same.
  fit <- fit_of("lme_unnatural")
  natural <- intervals_rows(fit_of("lme"))
  tb <- nlme_varcov(fit, 0.95)
  expect_schema(tb, 4L)
  expect_identical(tb[1:2], natural[1:2])
  expect_equal(tb$Estimate, natural$Estimate, tolerance = 1e-10)
  # The two apVar are numerical Hessians on different scales.
  expect_equal(tb$Lower, natural$Lower, tolerance = 1e-2)
  expect_equal(tb$Upper, natural$Upper, tolerance = 1e-2)
  # SEs: intervals()' estimates here are var((Intercept)), cov, var(age)
  # and sigma.
  sd_cor <- function(e) c(sqrt(e[c(1, 3)]), e[2] / sqrt(e[1] * e[3]), e[4])
  expect_identical(intervals_rows(fit)$Term[1:3],
    c("var((Intercept))", "cov(age,(Intercept))", "var(age)"))
  expect_equal(tb$SE, intervals_se(fit, sd_cor), tolerance = 1e-7)
})
