# Tables of lme4's fits (lmerMod, glmerMod, nlmerMod). lme4 is only
# suggested: it is called as lme4::, and such fits exist only where it is
# installed.

#' @export
quillotTable.merMod <- function(fit, transform = NULL, level = 0.95,
                                labels = NULL, group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  est <- lme4::fixef(fit)
  params <- names(est)
  check_names(params, transform, labels, call)
  group <- check_group(group, names(fit@flist), fit, call)
  # Without the conditional variances of ranef(): they are not used, and
  # cost more than the rest of the table.
  se <- sqrt(diag_of(merMod_vcov(fit), length(est), fit, call))
  eta <- lme4::ranef(fit, condVar = FALSE)[[group]]

  # VarCorr() has one element per random-effects term, and a factor may
  # have several terms, (1 | Subject) + (0 + Days | Subject).
  vc <- lme4::VarCorr(fit)
  terms <- which(names(fit@cnms) == group)
  sd_re <- unlist(lapply(vc[terms], attr, "stddev"), use.names = FALSE)
  names(sd_re) <- unlist(fit@cnms[terms], use.names = FALSE)
  omega <- unname(sd_re[params])
  parameter_table(est, se, Inf, transform, level, labels, call,
    omega = omega, eta = eta)
}

# vcov() of a merMod attaches a correlation matrix by default; without it,
# the conversion to a Matrix class still takes most of the call (0.4 ms of
# 0.45 on sleepstudy). For a linear mixed model without a Hessian over the
# fixed effects, vcov() is sigma^2 times the unscaled covariance of the
# predictor module, and that product is taken here directly: the same
# numbers. Other fits (a glmer's Hessian, which vcov() prefers) go through
# vcov().
merMod_vcov <- function(fit) {
  h <- fit@optinfo$derivs$Hessian
  if (inherits(fit, "lmerMod") && (is.null(h) || nrow(h) <= length(fit@theta))) {
    return(stats::sigma(fit)^2 * fit@pp$unsc())
  }
  stats::vcov(fit, correlation = FALSE)
}
