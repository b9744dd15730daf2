# ci = "profile": the bounds against the packages' own confint() and
# profile(), the rows they go on, what stays Wald, and the errors. Fits come
# from helper-fits.R; lme4's profiles cost seconds, so each is computed once
# in this file (profile_of()) and the parts that profile large fits again
# run only in the full suite.

profile_cache <- new.env(parent = emptyenv())

# Fits that only these tests use, each built once.
profile_fits <- list(
  glm_binomial = function() glm(vs ~ mpg + wt, binomial, mtcars),
  # One coefficient: confint() gives a vector of two.
  glm_one = function() glm(count ~ 1, poisson, InsectSprays),
  # An aliased coefficient: confint() keeps its row, NA.
  glm_aliased = function() {
    d <- InsectSprays
    d$a <- as.numeric(d$spray == "A")
    d$b <- d$a
    glm(count ~ a + b, poisson, d)
  }
)

# helper-fits.R's fit, or one of these.
any_fit <- function(name) {
  if (is.null(profile_fits[[name]])) return(fit_of(name))
  for (pkg in fit_needs(name)) skip_if_not_installed(pkg)
  key <- paste("fit", name)
  if (is.null(profile_cache[[key]])) {
    profile_cache[[key]] <- profile_fits[[name]]()
  }
  profile_cache[[key]]
}

# lme4's profile of `which` ("beta_" or "theta_"), its parameters named by
# what they are ("sd_(Intercept)|Subject"), rather than by their order. Of
# a copy of the fit: profile() moves the fit's reference-class modules, and
# ranef() of the fit that other tests share would change.
profile_of <- function(name, which) {
  key <- paste(name, which)
  if (is.null(profile_cache[[key]])) {
    fit <- any_fit(name)
    fit@pp <- fit@pp$copy()
    fit@resp <- fit@resp$copy()
    profile_cache[[key]] <- suppressMessages(profile(fit, which = which,
      signames = FALSE))
  }
  profile_cache[[key]]
}

test_that("glm and nls: the bounds of confint(), transformed and in order; SE and %RSE Wald's", {
  fits <- list(glm_poisson = fit_of("glm_poisson"),
    glm_binomial = any_fit("glm_binomial"), nls = fit_of("nls"),
    glm_one = any_fit("glm_one"))
  for (name in names(fits)) {
    fit <- fits[[name]]
    p <- length(coef(fit))
    for (level in c(0.95, 0.8)) {
      info <- paste(name, level)
      # The same profile, computed by the same code: equal to rounding.
      own <- matrix(suppressMessages(confint(fit, level = level)), p)
      wald <- quillotTable(fit, level = level)
      tb <- quillotTable(fit, level = level, ci = "profile")
      fixed <- seq_len(p)
      expect_equal(tb[["CI Lower"]][fixed], own[, 1], tolerance = 1e-10,
        info = info)
      expect_equal(tb[["CI Upper"]][fixed], own[, 2], tolerance = 1e-10,
        info = info)
      expect_identical(tb[["CI Method"]][fixed], rep("profile", p),
        info = info)
      # Profile bounds are not the Wald ones.
      expect_false(isTRUE(all.equal(tb[["CI Lower"]], wald[["CI Lower"]])),
        info = info)
      for (column in c("Parameter", "Estimate", "SE", "%RSE",
        "Back-transformed", "CI Level")) {
        expect_identical(tb[[column]], wald[[column]], info = info)
      }
      # nls's residual SD keeps its chi-square row.
      if (name == "nls") {
        expect_identical(tb["sigma", ], wald["sigma", ], info = info)
      }

      # exp of each bound; a decreasing transform swaps them.
      tb <- quillotTable(fit, level = level, ci = "profile", transform = exp)
      expect_equal(tb[["CI Lower"]][fixed], exp(own[, 1]), tolerance = 1e-10,
        info = info)
      expect_equal(tb[["CI Upper"]][fixed], exp(own[, 2]), tolerance = 1e-10,
        info = info)
      expect_identical(tb[["%RSE"]],
        quillotTable(fit, level = level, transform = exp)[["%RSE"]],
        info = info)
      tb <- quillotTable(fit, level = level, ci = "profile",
        transform = function(x) -x)
      expect_equal(tb[["CI Lower"]][fixed], -own[, 2], tolerance = 1e-10,
        info = info)
      expect_equal(tb[["CI Upper"]][fixed], -own[, 1], tolerance = 1e-10,
        info = info)
    }
  }

  # An aliased coefficient has no bounds, and no method of them.
  tb <- quillotTable(any_fit("glm_aliased"), ci = "profile")
  expect_identical(row.names(tb), c("(Intercept)", "a", "b"))
  expect_identical(tb[["CI Method"]], c("profile", "profile", NA))
  expect_true(all(is.na(tb["b", c("CI Lower", "CI Upper")])))

  # As match.arg() reads it: an abbreviation, or the default vector.
  fit <- fit_of("glm_poisson")
  expect_identical(quillotTable(fit, ci = "prof"),
    quillotTable(fit, ci = "profile"))
  expect_identical(quillotTable(fit, ci = c("Wald", "profile")),
    quillotTable(fit))
})

test_that("lm: the t bounds of confint(), which are its profile bounds; sigma keeps chi-square", {
  fit <- fit_of("lm")
  for (level in c(0.95, 0.8)) {
    tb <- quillotTable(fit, level = level, ci = "profile")
    wald <- quillotTable(fit, level = level)
    expect_equal(unname(cbind(tb[["CI Lower"]], tb[["CI Upper"]])[1:2, ]),
      unname(confint(fit, level = level)), tolerance = 1e-12)
    expect_identical(tb[["CI Method"]], c("profile", "profile", "chi-square"))
    expect_identical(tb[setdiff(names(tb), "CI Method")],
      wald[setdiff(names(wald), "CI Method")])
  }
})

test_that("lmer and glmer: the fixed effects' bounds of lme4's profile", {
  skip_if_not_installed("lme4")
  cases <- list(lmer = list(transform = list(Days = exp)),
    glmer = list(transform = exp))
  for (name in names(cases)) {
    fit <- fit_of(name)
    # lme4's profile moves the fit's reference-class modules; ranef() of a
    # glmer would change by 15%.
    before <- list(lme4::ranef(fit, condVar = TRUE), fitted(fit))
    # glmer's profile of its four fixed effects takes seconds.
    levels <- if (name == "lmer" || full_suite()) c(0.95, 0.8) else 0.8
    for (level in levels) {
      info <- paste(name, level)
      own <- confint(profile_of(name, "beta_"), level = level)
      transform <- if (level == 0.8) cases[[name]]$transform
      f <- if (is.function(transform)) transform else if (is.list(transform)) {
        function(x) ifelse(row.names(own) %in% names(transform), exp(x), x)
      } else identity
      tb <- quillotTable(fit, level = level, ci = "profile",
        transform = transform)
      wald <- quillotTable(fit, level = level, transform = transform)
      p <- nrow(own)
      expect_identical(row.names(tb)[seq_len(p)], row.names(own), info = info)
      expect_equal(tb[["CI Lower"]][seq_len(p)], unname(f(own[, 1])),
        tolerance = 1e-10, info = info)
      expect_equal(tb[["CI Upper"]][seq_len(p)], unname(f(own[, 2])),
        tolerance = 1e-10, info = info)
      expect_identical(tb[["CI Method"]],
        c(rep("profile", p), if (name == "lmer") NA))
      for (column in c("Estimate", "SE", "%RSE", "Back-transformed",
        "BSV(CV%)", "BSV(SD)", "Shrink(SD)%")) {
        expect_identical(tb[[column]], wald[[column]], info = info)
      }
      # sigma's profile is quillotRandom()'s: no bounds here.
      if (name == "lmer") {
        expect_true(all(is.na(tb["sigma", c("CI Lower", "CI Upper")])))
      }
    }
    expect_identical(list(lme4::ranef(fit, condVar = TRUE), fitted(fit)),
      before, info = name)
  }
})

# Each row's name in lme4's profile, from the row's Group and Term:
# "sd_<term>|<group>", "cor_<second>.<first>|<group>", "sigma".
lme4_names <- function(tb) {
  cor <- regmatches(tb$Term, regexec("^Cor\\((.*),(.*)\\)$", tb$Term))
  ifelse(tb$Group == "Residual", "sigma",
    ifelse(lengths(cor) == 3L,
      paste0("cor_", vapply(cor, `[`, "", 3L), ".", vapply(cor, `[`, "", 2L),
        "|", tb$Group),
      paste0("sd_", tb$Term, "|", tb$Group)))
}

test_that("quillotRandom(): lme4's profile bounds of the SDs, correlations and sigma, each on its row", {
  skip_if_not_installed("lme4")
  # Two levels of one fit, a glmer (no sigma), a factor's two terms.
  cases <- list(lmer = c(0.95, 0.8), glmer = 0.9, lmer_split = 0.95)
  for (name in names(cases)) {
    fit <- fit_of(name)
    for (level in cases[[name]]) {
      info <- paste(name, level)
      own <- confint(profile_of(name, "theta_"), level = level)
      tb <- quillotRandom(fit, level = level, ci = "profile")
      wald <- quillotRandom(fit, level = level)
      expect_identical(tb[c("Group", "Term", "Estimate", "SE", "%RSE",
        "CI Level")], wald[c("Group", "Term", "Estimate", "SE", "%RSE",
        "CI Level")], info = info)
      at <- match(lme4_names(tb), row.names(own))
      expect_false(anyNA(at), info = info)
      expect_identical(length(at), nrow(own), info = info)
      expect_equal(tb[["CI Lower"]], unname(own[at, 1]), tolerance = 1e-10,
        info = info)
      expect_equal(tb[["CI Upper"]], unname(own[at, 2]), tolerance = 1e-10,
        info = info)
      expect_identical(tb[["CI Method"]], rep("profile", nrow(tb)),
        info = info)
    }
  }
})

test_that("quillotFormat(): an lmer's sigma shows the profile bounds of its random effects' table", {
  skip_if_not_installed("lme4")
  fit <- fit_of("lmer")
  own <- confint(profile_of("lmer", "theta_"))
  tb <- quillotTable(fit, ci = "profile")
  rt <- quillotRandom(fit, ci = "profile")
  for (x in list(tb, list(run = tb))) {
    out <- quillotFormat(x, random = if (is.data.frame(x)) rt else
      list(run = rt), digits = 4)
    sigma <- out[[2L]][out$Parameter == "sigma"]
    expect_identical(as.numeric(strsplit(sigma, "[ (),]+")[[1L]]),
      unname(signif(c(sigma(fit), own["sigma", ]), 4)))
  }
  # Without the random effects' table, the parameter table's own cell.
  out <- quillotFormat(tb, digits = 4)
  expect_identical(out[[2L]][out$Parameter == "sigma"],
    as.character(signif(sigma(fit), 4)))
})

test_that("lme4's variance parameters go on their rows by their order, that of theta", {
  skip_if_not_installed("lme4")
  # lme4 profiles a term of three random effects in seconds; a subclass
  # whose confint() gives each parameter's position instead shows where
  # each goes. lme4 orders its profile's .sig01, .sig02, ... as its theta,
  # whose names say which SD or correlation each is:
  # "Subject.Days.(Intercept)" for Cor((Intercept),Days).
  methods::setClass("quillotPositionsMer", contains = "lmerMod",
    where = globalenv())
  on.exit(methods::removeClass("quillotPositionsMer", where = globalenv()))
  registerS3method("confint", "quillotPositionsMer", function(object, parm,
                                                              level, ...) {
    k <- length(lme4::getME(object, "theta")) + 1L
    matrix(c(-seq_len(k), seq_len(k)), k, dimnames = list(
      c(sprintf(".sig%02d", seq_len(k - 1L)), ".sigma"), NULL))
  }, envir = asNamespace("stats"))
  for (name in c("lmer_three", "lmer_crossed")) {
    fit <- methods::new("quillotPositionsMer", fit_of(name))
    tb <- quillotRandom(fit, ci = "profile")
    cor <- regmatches(tb$Term, regexec("^Cor\\((.*),(.*)\\)$", tb$Term))
    theta <- ifelse(lengths(cor) == 3L,
      paste(tb$Group, vapply(cor, `[`, "", 3L), vapply(cor, `[`, "", 2L),
        sep = "."),
      paste(tb$Group, tb$Term, sep = "."))
    theta[tb$Group == "Residual"] <- "sigma"
    at <- match(theta, c(names(lme4::getME(fit, "theta")), "sigma"))
    expect_identical(tb[["CI Lower"]], -as.double(at), info = name)
    expect_identical(tb[["CI Upper"]], as.double(at), info = name)
  }
})

test_that("confint()'s warnings are given once each with the call; its errors name `fit`", {
  # Quasi-complete separation: glm.fit warns at every step of the profile.
  d <- data.frame(x = c(1:5, 5:9), y = c(0, 0, 0, 0, 0, 1, 1, 1, 1, 1))
  fit <- suppressWarnings(glm(y ~ x, binomial, d))
  warned <- list()
  tb <- withCallingHandlers(quillotTable(fit, ci = "profile"),
    warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  expect_identical(vapply(warned, conditionMessage, ""), paste(
    "confint() warned while profiling `fit` (class \"glm\"/\"lm\"):",
    "glm.fit: fitted probabilities numerically 0 or 1 occurred"))
  expect_identical(conditionCall(warned[[1]]),
    quote(quillotTable(fit, ci = "profile")))
  own <- suppressWarnings(suppressMessages(confint(fit)))
  expect_equal(unname(cbind(tb[["CI Lower"]], tb[["CI Upper"]])),
    unname(own), tolerance = 1e-10)
  # Turned into an error, it is quillotTable()'s, not one inside MASS.
  local({
    old <- options(warn = 2)
    on.exit(options(old))
    err <- tryCatch(quillotTable(fit, ci = "profile"), error = identity)
    expect_identical(conditionCall(err), quote(quillotTable(fit, ci = "profile")))
    expect_match(conditionMessage(err), "confint() warned while profiling",
      fixed = TRUE)
  })

  skip_if_not_installed("lme4")
  # lme4 profiles no nlmer fit's fixed effects here, nor a glmer whose
  # family has a dispersion; the messages are lme4's own.
  own_error <- function(fit, parm) {
    tryCatch(suppressWarnings(suppressMessages(confint(fit, parm = parm,
      method = "profile"))), error = conditionMessage)
  }
  cases <- list(
    list(quote(quillotTable(fit_of("nlmer"), ci = "profile")),
      "\"nlmerMod\"", own_error(fit_of("nlmer"), "beta_")),
    list(quote(quillotRandom(fit_of("glmer_gamma"), ci = "profile")),
      "\"glmerMod\"", own_error(fit_of("glmer_gamma"), "theta_"))
  )
  for (case in cases) {
    err <- tryCatch(suppressWarnings(eval(case[[1]])), error = identity)
    info <- deparse(case[[1]])
    expect_true(nzchar(case[[3]]), info = info)
    expect_identical(conditionMessage(err), paste0(
      "confint() could not profile `fit` (class ", case[[2]], "): ",
      case[[3]]), info = info)
    expect_identical(conditionCall(err), case[[1]], info = info)
  }
})

test_that("a confint() method that does not name the fit's parameters is refused", {
  registerS3method("confint", "quillot_renamed", function(object, parm,
                                                          level = 0.95, ...) {
    ci <- confint.default(object, level = level)
    rownames(ci) <- paste0("b", seq_len(nrow(ci)))
    ci
  }, envir = asNamespace("stats"))
  fit <- fit_of("glm_poisson")
  class(fit) <- c("quillot_renamed", class(fit))
  err <- tryCatch(quillotTable(fit, ci = "profile"), error = identity)
  expect_identical(conditionMessage(err), paste(
    "confint() of `fit` (class \"quillot_renamed\"/\"glm\"/\"lm\") gives no",
    "bounds for \"(Intercept)\", \"sprayB\", \"sprayC\", \"sprayD\",",
    "\"sprayE\", \"sprayF\"; it gives those of \"b1\", \"b2\", \"b3\", \"b4\",",
    "\"b5\", \"b6\"."))
  expect_identical(conditionCall(err), quote(quillotTable(fit, ci = "profile")))
})

test_that("bad `ci`, and fits without a profile, are refused with the call users made", {
  skip_if_not_installed("nlme")
  ci <- "`ci` must be \"Wald\" or \"profile\"; it is"
  no_profile <- function(class, fits) {
    paste0("`fit` (class ", class, ") has no profile likelihood in its ",
      "package: ci = \"profile\" takes the bounds of confint() of ", fits,
      ". Use quillotBoot() for bounds beyond Wald.")
  }
  table_fits <- "lm, glm and nls fits and lme4's fits"
  lm_fit <- fit_of("lm")
  lme_fit <- fit_of("lme")
  cases <- list(
    list(quote(quillotTable(lm_fit, ci = "wald")), paste(ci, "\"wald\".")),
    list(quote(quillotTable(lm_fit, ci = "")), paste(ci, "\"\".")),
    list(quote(quillotTable(lm_fit, ci = NA)), paste(ci, "NA.")),
    list(quote(quillotTable(lm_fit, ci = 1)), paste(ci, "1.")),
    list(quote(quillotTable(lm_fit, ci = c("profile", "Wald"))),
      paste(ci, "c(\"profile\", \"Wald\").")),
    list(quote(quillotTable(lm_fit, ci = factor("profile"))),
      paste(ci, "an object of class \"factor\".")),
    # level is checked first, then ci.
    list(quote(quillotTable(lm_fit, level = 2, ci = "x")), paste(
      "`level` must be a single number strictly between 0 and 1, such as",
      "0.95; it is 2.")),
    list(quote(quillotRandom(lme_fit, ci = "Profile")),
      paste(ci, "\"Profile\".")),
    list(quote(quillotTable(lme_fit, ci = "profile")),
      no_profile("\"lme\"", table_fits)),
    list(quote(quillotTable(fit_of("nlme"), ci = "profile")),
      no_profile("\"nlme\"/\"lme\"", table_fits)),
    list(quote(quillotTable(fit_of("gls"), ci = "profile")),
      no_profile("\"gls\"", table_fits)),
    list(quote(quillotRandom(lme_fit, ci = "profile")),
      no_profile("\"lme\"", "lme4's fits")),
    list(quote(quillotRandom(fit_of("nlme_theoph"), ci = "prof")),
      no_profile("\"nlme\"/\"lme\"", "lme4's fits")),
    list(quote(quillotRandom(fit_of("gls"), ci = "profile")),
      no_profile("\"gls\"", "lme4's fits"))
  )
  if (requireNamespace("MASS", quietly = TRUE)) {
    cases <- c(cases, list(
      # An lm without residual degrees of freedom has no t bounds.
      list(quote(quillotTable(fit_of("rlm"), ci = "profile")),
        no_profile("\"rlm\"/\"lm\"", table_fits)),
      # The default method knows no fit's profile.
      list(quote(quillotTable(fit_of("polr"), ci = "profile")),
        no_profile("\"polr\"", table_fits))
    ))
  }
  expect_refused(cases)
})
