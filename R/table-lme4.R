# Tables of lme4's fits (lmerMod, glmerMod, nlmerMod). lme4 is only
# suggested: it is called as lme4::, and such fits exist only where it is
# installed.

#' @rdname quillotTable
#' @export
quillotTable.merMod <- function(fit, transform = NULL, level = 0.95,
                                labels = NULL, group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  est <- lme4::fixef(fit)
  params <- names(est)
  check_names(params, transform, labels, call)
  group <- check_group(group, names(fit@flist), fit, call)
  # Without the correlation matrix that vcov() attaches by default, and
  # without the conditional variances of ranef(): neither is used, and
  # each costs more than the rest of the table.
  se <- sqrt(diag_of(stats::vcov(fit, correlation = FALSE), length(est),
    fit, call))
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
