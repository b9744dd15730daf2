# Tables of nlme's mixed-effects fits, lme and nlme (an nlme fit is also an
# lme). Read from the fit's own components, which is what fixef(), vcov(),
# ranef() and VarCorr() format: VarCorr() of an lme gives a character matrix,
# its numbers rounded for printing.

#' @export
quillotTable.lme <- function(fit, transform = NULL, level = 0.95,
                             ci = c("Wald", "profile"), labels = NULL,
                             group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  check_components(fit, call)
  if (ci_choice(ci) == "profile") no_profile(fit, call, profiled_fits)
  est <- fit$coefficients$fixed
  params <- names(est)
  check_names(params, transform, labels, call)
  # Outermost level first, as VarCorr() and ranef() list them.
  group <- check_group(group, names(fit$coefficients$random), fit, call)
  se <- sqrt_variances(diag_of(fit$varFix, length(est), fit, call), params,
    fit, call)
  df <- fit$fixDF$X[params]

  # The reStruct holds each level's covariance relative to the residual
  # variance, as VarCorr() scales it.
  eta <- fit$coefficients$random[[group]]
  V <- fit$sigma^2 * nlme::pdMatrix(fit$modelStruct$reStruct[[group]])
  dimnames(V) <- list(colnames(eta), colnames(eta))
  designs <- design_or_fail(nlme_designs(fit, group, params, colnames(eta)),
    params, colnames(eta), fit, call)
  random <- random_on_fixed(params, designs$X, designs$Z, V, eta, group,
    fit$sigma)
  parameter_table(est, se, df, transform, level, labels, call,
    random = random, residual = nlme_residual(fit, level))
}

# The fixed effects' and one level's random effects' design matrices of an
# lme or nlme fit, on the rows of the data that the fit used. An nlme fit
# keeps them per parameter (`plist`: TRUE for a parameter's intercept alone,
# else its matrix) with maps from parameters to columns; a parameter's
# random effects act only through it, so the design has a block of rows for
# each parameter, and only that parameter's columns are non-zero in it.
# With nested groups, `rmap` numbers the random effects of all levels in one
# run; `rmapRel` numbers them within their level, as `terms` are.
nlme_designs <- function(fit, group, params, terms) {
  if (inherits(fit, "nlme")) {
    n <- fit$dims$N
    blocks <- names(fit$plist)
    X <- matrix(0, n * length(blocks), length(params),
      dimnames = list(NULL, params))
    Z <- matrix(0, nrow(X), length(terms), dimnames = list(NULL, terms))
    column <- function(m) if (isTRUE(m)) matrix(1, n, 1L) else as.matrix(m)
    for (i in seq_along(blocks)) {
      p <- blocks[i]
      rows <- (i - 1L) * n + seq_len(n)
      fx <- fit$map$fmap[[p]]
      if (length(fx)) X[rows, fx] <- column(fit$plist[[p]]$fixed)
      rz <- fit$map$rmapRel[[group]][[p]]
      if (length(rz)) Z[rows, rz] <- column(fit$plist[[p]]$random[[group]])
    }
    return(list(X = X, Z = Z))
  }
  # An lme keeps its data and its fixed effects' terms and contrasts; the
  # random effects' formulas are the level's reStruct's, one per block of a
  # pdBlocked() matrix. Only an lme fitted with keep.data = FALSE, or without
  # a `data` argument (its variables taken from the workspace), keeps no
  # data: its design cannot be had.
  data <- fit$data
  if (is.null(data)) return(list(X = NULL, Z = NULL))
  pd <- fit$modelStruct$reStruct[[group]]
  rforms <- if (inherits(pd, "pdBlocked")) {
    lapply(pd, stats::formula)
  } else {
    list(stats::formula(pd))
  }
  # The data kept are those given, before `subset` and the rows with NA
  # were left out; the rows fitted are those of the groups' table. lme's
  # model frame drops the levels that those rows do not use, and its
  # contrasts have rows for the others only.
  rows <- match(row.names(fit$groups), row.names(data))
  if (anyNA(rows)) {
    stop("the rows it fitted are not all rows of the data it keeps")
  }
  data <- droplevels(data[rows, , drop = FALSE])
  # lme codes the factors of both parts with the contrasts it was given, set
  # on the data (as here) rather than passed to one model.matrix(), which
  # would warn of those that only the other part uses.
  for (v in intersect(names(fit$contrasts), names(data))) {
    if (is.factor(data[[v]])) {
      stats::contrasts(data[[v]]) <- fit$contrasts[[v]]
    }
  }
  X <- stats::model.matrix(stats::delete.response(fit$terms), data)
  Z <- do.call(cbind, lapply(rforms, stats::model.matrix, data))
  list(X = X, Z = Z)
}

# The rows of the residual error of a gls, lme or nlme fit: the correlation
# structure's and the variance function's parameters, then sigma, with the
# bounds of nlme::intervals(which = "var-cov").
nlme_residual <- function(fit, level) {
  vc <- nlme_varcov(fit, level)
  vc <- vc[vc$Group == "Residual", , drop = FALSE]
  # A sigma fixed by the fit's control (lmeControl(sigma = 1)) is not
  # estimated: no row.
  if (isTRUE(attr(fit$modelStruct, "fixedSigma"))) {
    vc <- vc[vc$Term != "sigma", , drop = FALSE]
  }
  list(name = vc$Term, estimate = vc$Estimate, se = vc$SE, lower = vc$Lower,
    upper = vc$Upper, method = vc$Method)
}
