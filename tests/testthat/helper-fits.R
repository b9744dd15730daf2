# Model fits of R's data sets for the tests of quillotTable(), each built on
# first use and then kept: fitting is what costs, and quillotTable() never
# changes a fit. Tables are built afresh in every test.

fit_cache <- new.env(parent = emptyenv())

fit_makers <- list(
  lm = function() lm(dist ~ speed, cars),
  glm_poisson = function() glm(count ~ spray, poisson, InsectSprays),
  glm_gaussian = function() glm(dist ~ speed, gaussian, cars),
  nls = function() {
    nls(density ~ SSlogis(log(conc), Asym, xmid, scal), DNase[DNase$Run == 1, ])
  },
  gls = function() nlme::gls(follicles ~ sin(2 * pi * Time), nlme::Ovary),
  lme = function() {
    nlme::lme(distance ~ age, nlme::Orthodont, random = ~ age | Subject)
  },
  lme_nested = function() {
    nlme::lme(distance ~ age, nlme::Orthodont, random = ~ 1 | Sex / Subject)
  },
  nlme = function() {
    # Theoph with a random effect on every parameter, pdDiag as in the
    # vignette; SSfol() must be found from the formula's environment.
    nlme::nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
      fixed = lKe + lKa + lCl ~ 1,
      random = nlme::pdDiag(lKe + lKa + lCl ~ 1),
      start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
  },
  lmer = function() {
    lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy)
  },
  lmer_split = function() {
    lme4::lmer(Reaction ~ Days + (1 | Subject) + (0 + Days | Subject),
      lme4::sleepstudy)
  },
  # Occasions nested in subjects: the first five days and the last five.
  # lme4 lists "Occ:Subject" (36 levels) before "Subject" (18).
  lmer_occ = function() {
    ss <- lme4::sleepstudy
    ss$Occ <- factor(ifelse(ss$Days < 5, "early", "late"))
    lme4::lmer(Reaction ~ Days + (1 | Subject/Occ), ss)
  },
  lmer_crossed = function() {
    lme4::lmer(diameter ~ 1 + (1 | plate) + (1 | sample), lme4::Penicillin)
  },
  glmer = function() {
    lme4::glmer(cbind(incidence, size - incidence) ~ period + (1 | herd),
      lme4::cbpp, binomial)
  },
  # MASS's robust lm: an lm without residual degrees of freedom.
  rlm = function() MASS::rlm(stack.loss ~ ., stackloss),
  # MASS's ordinal regression: vcov() also covers the cut-points, which
  # coef() leaves out.
  polr = function() {
    MASS::polr(Sat ~ Infl + Type + Cont, MASS::housing, weights = Freq,
      Hess = TRUE)
  },
  # stats4's maximum likelihood: an S4 fit whose coef() and vcov() are
  # methods of stats4's generics.
  mle = function() {
    counts <- c(2, 5, 3, 4, 1, 3, 6, 2, 3, 4)
    stats4::mle(function(lambda = 1) -sum(dpois(counts, lambda, log = TRUE)),
      method = "L-BFGS-B", lower = 0.01)
  },
  nlmer = function() {
    lme4::nlmer(circumference ~ SSlogis(age, Asym, xmid, scal) ~ Asym | Tree,
      Orange, start = c(Asym = 200, xmid = 725, scal = 350))
  },
  # The fits below are for the tables of the random effects
  # (test-varcov-nlme.R, test-random.R). The README's Theoph fit, random
  # effects on two parameters, without and with their correlation.
  nlme_theoph = function() {
    nlme::nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
      fixed = lKe + lKa + lCl ~ 1, random = nlme::pdDiag(lKa + lCl ~ 1),
      start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
  },
  nlme_symm = function() {
    nlme::nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
      fixed = lKe + lKa + lCl ~ 1, random = nlme::pdSymm(lKa + lCl ~ 1),
      start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
  },
  lme_ml = function() {
    nlme::lme(distance ~ age, nlme::Orthodont, random = ~ age | Subject,
      method = "ML")
  },
  lme_varident = function() {
    nlme::lme(distance ~ age, nlme::Orthodont, random = ~ 1 | Subject,
      weights = nlme::varIdent(form = ~ 1 | Sex))
  },
  # Random effects in two blocks, and one SD shared by two random effects.
  lme_blocked = function() {
    nlme::lme(distance ~ age, nlme::Orthodont,
      random = list(Subject = nlme::pdBlocked(list(~ 1, ~ age - 1))))
  },
  lme_ident = function() {
    nlme::lme(distance ~ age, nlme::Orthodont,
      random = list(Subject = nlme::pdIdent(~ age)))
  },
  # The lme fit above with apVar in the matrix logarithm's parameters
  # rather than in log SDs and transformed correlations; without apVar; with
  # sigma fixed at 1.
  lme_unnatural = function() {
    nlme::lme(distance ~ age, nlme::Orthodont, random = ~ age | Subject,
      control = nlme::lmeControl(natural = FALSE))
  },
  lme_no_apvar = function() {
    nlme::lme(distance ~ age, nlme::Orthodont, random = ~ age | Subject,
      control = nlme::lmeControl(apVar = FALSE))
  },
  lme_fixed_sigma = function() {
    nlme::lme(distance ~ age, nlme::Orthodont, random = ~ age | Subject,
      control = nlme::lmeControl(sigma = 1))
  },
  gls_ar1_power = function() {
    nlme::gls(follicles ~ sin(2 * pi * Time) + cos(2 * pi * Time),
      nlme::Ovary, correlation = nlme::corAR1(form = ~ 1 | Mare),
      weights = nlme::varPower())
  },
  gls_car1_exp = function() {
    nlme::gls(follicles ~ sin(2 * pi * Time) + cos(2 * pi * Time),
      nlme::Ovary, correlation = nlme::corCAR1(form = ~ Time | Mare),
      weights = nlme::varExp())
  },
  gls_ar1_no_apvar = function() {
    nlme::gls(follicles ~ sin(2 * pi * Time) + cos(2 * pi * Time),
      nlme::Ovary, correlation = nlme::corAR1(form = ~ 1 | Mare),
      weights = nlme::varPower(), control = nlme::glsControl(apVar = FALSE))
  },
  # A general correlation matrix (six correlations), and an ARMA(2, 0):
  # structures whose parameters map back through nlme's own code.
  gls_corsymm = function() {
    nlme::gls(distance ~ age, nlme::Orthodont,
      correlation = nlme::corSymm(form = ~ 1 | Subject))
  },
  gls_arma = function() {
    nlme::gls(follicles ~ sin(2 * pi * Time) + cos(2 * pi * Time),
      nlme::Ovary, correlation = nlme::corARMA(form = ~ 1 | Mare, p = 2))
  },
  gls_ml = function() {
    nlme::gls(follicles ~ sin(2 * pi * Time), nlme::Ovary, method = "ML")
  },
  # Three random effects, three correlations.
  lme_oxboys = function() {
    nlme::lme(height ~ age + I(age^2), nlme::Oxboys,
      random = ~ age + I(age^2) | Subject)
  },
  lmer_three = function() {
    lme4::lmer(Reaction ~ Days + (Days + I(Days^2) | Subject),
      lme4::sleepstudy)
  },
  # A gls fit of another class, whose sigma is not the one apVar is
  # computed at.
  gnls_power = function() {
    nlme::gnls(weight ~ SSlogis(Time, Asym, xmid, scal), nlme::Soybean,
      weights = nlme::varPower())
  },
  # A glmer whose family has a dispersion parameter.
  glmer_gamma = function() {
    lme4::glmer(Reaction ~ Days + (1 | Subject), lme4::sleepstudy,
      family = Gamma(link = "log"))
  },
  # An nlme fit with random effects at two nested levels, each on Asym.
  nlme_nested = function() {
    nlme::nlme(uptake ~ SSasympOff(conc, Asym, lrc, c0), CO2,
      fixed = Asym + lrc + c0 ~ 1,
      random = list(Type = Asym ~ 1, Plant = Asym ~ 1),
      groups = ~ Type / Plant, start = c(32, -4, 43))
  },
  # An lme whose factor has sum-to-zero contrasts in both parts, as lme's
  # `contrasts` sets them.
  lme_contr_sum = function() {
    d <- as.data.frame(nlme::Orthodont)
    d$stage <- factor(ifelse(d$age > 10, "late", "early"))
    nlme::lme(distance ~ stage, d, random = ~ stage | Subject,
      contrasts = list(stage = "contr.sum"),
      control = nlme::lmeControl(opt = "optim"))
  }
)

# The package each fit needs, beyond stats.
fit_needs <- function(name) {
  if (grepl("^(gls|gnls|lme|nlme)(_|$)", name)) "nlme" else
    if (grepl("^(lmer|glmer|nlmer)", name)) "lme4" else
    if (name %in% c("rlm", "polr")) "MASS" else
    if (name == "mle") "stats4" else NULL
}

fit_of <- function(name) {
  for (pkg in fit_needs(name)) skip_if_not_installed(pkg)
  if (is.null(fit_cache[[name]])) {
    fit_cache[[name]] <- suppressWarnings(suppressMessages(fit_makers[[name]]()))
  }
  fit_cache[[name]]
}
