# Tables of fits without random effects: lm, glm and nls from stats, and
# nlme's gls. Their summaries test with t and the residual degrees of
# freedom, except a glm whose dispersion is fixed. Each but a glm estimates
# a residual SD, which has a row of its own.

#' @export
quillotTable.lm <- function(fit, transform = NULL, level = 0.95,
                            ci = c("Wald", "profile"), labels = NULL,
                            group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  check_components(fit, call)
  if (inherits(fit, "mlm")) {
    fail(call, "`fit` is a multivariate lm (class \"mlm\"), with a column of estimates for each response; fit one response at a time.")
  }
  # vcov() of an lm or glm has NA rows for aliased coefficients, as coef()
  # has NA estimates, so their rows are NA throughout.
  df <- lm_df(fit)
  est <- stats::coef(fit)
  glm <- inherits(fit, "glm")
  profile <- ci_choice(ci) == "profile"
  # A normal linear model's profile t is linear in each coefficient: its
  # profile bounds are the t bounds, confint()'s and the Wald ones here. An
  # lm without residual degrees of freedom (MASS's rlm()) has neither.
  if (profile && !glm && is.infinite(df)) no_profile(fit, call, profiled_fits)
  fixed_table(fit, est, stats::vcov(fit), df, transform, level, labels,
    group, call,
    residual = if (!glm) {
      lm_sigma_row(stats::sigma(fit), fit$df.residual, level)
    },
    bounds = if (profile && glm) {
      profile_bounds(fit, names(est), call, level = level)
    },
    method = if (profile) "profile" else "Wald")
}

# summary.glm() uses t where it estimates the dispersion, the normal where
# the family fixes it; MASS's glm.nb() fits take the normal, as their
# summary does. An lm without residual degrees of freedom (MASS's rlm()
# keeps NA there, and its confint() is NA) takes the normal, as any other
# fit does, rather than giving NA bounds.
lm_df <- function(fit) {
  if (inherits(fit, "glm") &&
      (fit$family$family %in% c("binomial", "poisson") || inherits(fit, "negbin"))) {
    return(Inf)
  }
  df <- fit$df.residual
  if (!is.numeric(df) || length(df) != 1L || is.na(df)) return(Inf)
  df
}

#' @export
quillotTable.glm <- quillotTable.lm

#' @export
quillotTable.nls <- function(fit, transform = NULL, level = 0.95,
                             ci = c("Wald", "profile"), labels = NULL,
                             group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  check_components(fit, call)
  df <- stats::df.residual(fit)
  est <- stats::coef(fit)
  profile <- ci_choice(ci) == "profile"
  fixed_table(fit, est, stats::vcov(fit), df, transform, level,
    labels, group, call, residual = lm_sigma_row(stats::sigma(fit), df, level),
    bounds = if (profile) profile_bounds(fit, names(est), call, level = level),
    method = if (profile) "profile" else "Wald")
}

#' @export
quillotTable.gls <- function(fit, transform = NULL, level = 0.95,
                             ci = c("Wald", "profile"), labels = NULL,
                             group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  check_components(fit, call)
  if (ci_choice(ci) == "profile") no_profile(fit, call, profiled_fits)
  fixed_table(fit, fit$coefficients, fit$varBeta, fit$dims$N - fit$dims$p,
    transform, level, labels, group, call,
    residual = nlme_residual(fit, level))
}

# The residual SD of a fit with normal errors and `df` residual degrees of
# freedom, with its figures from sigma_chisq().
lm_sigma_row <- function(s, df, level) {
  c(list(name = "sigma", estimate = s), sigma_chisq(s, df, level),
    method = "chi-square")
}

# The SE and bounds of a residual SD `s` on `df` degrees of freedom: its
# exact bounds from the chi-square distribution of df * s^2 / sigma^2, and
# its large-sample SE, s / sqrt(2 df), the delta method's on
# Var(s^2) = 2 sigma^4 / df. NA without residual degrees of freedom.
sigma_chisq <- function(s, df, level) {
  if (!is.numeric(df) || length(df) != 1L || is.na(df) || df <= 0 ||
      !is.finite(s)) {
    return(list(se = NA_real_, lower = NA_real_, upper = NA_real_))
  }
  a <- (1 - as.vector(level)) / 2 # without names, which would reach the bounds
  list(se = s / sqrt(2 * df), lower = s * sqrt(df / stats::qchisq(1 - a, df)),
    upper = s * sqrt(df / stats::qchisq(a, df)))
}
