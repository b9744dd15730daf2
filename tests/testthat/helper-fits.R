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
  }
)

# The package each fit needs, beyond stats.
fit_needs <- function(name) {
  if (name %in% c("gls", "lme", "lme_nested", "nlme")) "nlme" else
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
