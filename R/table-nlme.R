# Tables of nlme's mixed-effects fits, lme and nlme (an nlme fit is also an
# lme). Read from the fit's own components, which is what fixef(), vcov(),
# ranef() and VarCorr() format: VarCorr() of an lme gives a character matrix,
# its numbers rounded for printing.

#' @export
quillotTable.lme <- function(fit, transform = NULL, level = 0.95,
                             labels = NULL, group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  est <- fit$coefficients$fixed
  params <- names(est)
  check_names(params, transform, labels, call)
  # Outermost level first, as VarCorr() and ranef() list them.
  group <- check_group(group, names(fit$coefficients$random), fit, call)
  se <- sqrt(diag_of(fit$varFix, length(est), fit, call))
  df <- fit$fixDF$X[params]

  # The reStruct holds each level's covariance relative to the residual
  # variance, as VarCorr() scales it.
  eta <- fit$coefficients$random[[group]]
  sd_re <- fit$sigma *
    sqrt(diag(nlme::pdMatrix(fit$modelStruct$reStruct[[group]])))
  names(sd_re) <- colnames(eta)
  omega <- unname(sd_re[params])
  parameter_table(est, se, df, transform, level, labels, call,
    omega = omega, eta = eta)
}
