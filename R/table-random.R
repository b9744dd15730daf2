# Random effects of one grouping factor put on the fixed effects they
# describe. A random effect is the deviation of a group from a coefficient
# only where both are the same coefficient: `(0 + period | Subject)` next to
# fixed effects `(Intercept) + periodlate` varies the late period's level,
# not the contrast that the fixed effect "periodlate" is. So the random
# effects are rewritten in the fixed effects' coding: where each random
# effect's column of the design lies in the span of the fixed effects'
# design, Z = X A, the random effects b add X (A b) to the predictor, so
# the fixed coefficients vary between groups by A b, with covariance
# A V A'. A random effect whose column is outside that span (a random slope
# without a fixed one) describes no fixed coefficient and has a row of its
# own.

# `params`: the fixed effects; `X`, `Z`: the fixed effects' and the group's
# random effects' design matrices on the same rows, columns named as the fit
# names them (NULL where they cannot be had: then every random effect has a
# row of its own); `V`: the random effects' covariance matrix; `eta`: their
# estimates, one row per level of the group; `sigma`: the residual SD (NA
# where the fit has none). Returns the SD and the shrinkage for each fixed
# effect (NA where none) and the rows of the random effects left over.
random_on_fixed <- function(params, X, Z, V, eta, group, sigma) {
  terms <- colnames(V)
  eta <- as.matrix(eta)[, terms, drop = FALSE]
  p <- length(params)
  omega <- shrink <- rep(NA_real_, p)
  A <- design_map(params, terms, X, Z)
  inside <- !is.na(colSums(A))
  tol <- singular_tol(sigma)
  if (any(inside)) {
    Ai <- A[, inside, drop = FALSE]
    var <- rowSums((Ai %*% V[inside, inside, drop = FALSE]) * Ai)
    has <- rowSums(Ai != 0) > 0
    omega[has] <- sqrt(pmax(var[has], 0))
    dev <- eta[, inside, drop = FALSE] %*% t(Ai)
    for (j in which(has)) shrink[j] <- shrinkage(dev[, j], omega[j], tol)
  }
  left <- terms[!inside]
  own_omega <- sqrt(pmax(diag(V)[!inside], 0))
  own_shrink <- vapply(seq_along(left), function(k) {
    shrinkage(eta[, left[k]], own_omega[k], tol)
  }, 0)
  list(omega = omega, shrink = shrink,
    own = list(name = if (length(left)) paste0(left, " | ", group) else
      character(), omega = unname(own_omega), shrink = own_shrink))
}

# The designs of a fit, from `designs`, a call of the method's own builder
# (evaluated here, lazily). Only a fit that keeps no data gives NULL
# designs, and then every random effect has a row of its own; any other
# failure to build them, or designs that do not fit the fit's coefficients,
# would change the table's shape as silently, and is an error that says why.
design_or_fail <- function(designs, params, terms, fit, call) {
  problem <- tryCatch({
    X <- designs$X
    Z <- designs$Z
    if (is.null(X) && is.null(Z)) return(designs)
    if (is.null(X) || is.null(Z) || nrow(X) != nrow(Z) || nrow(X) == 0L) {
      "its fixed and random effects' designs are not both there, on the same rows"
    } else if (!all(params %in% colnames(X)) || !all(terms %in% colnames(Z))) {
      "the designs' columns are not the fit's coefficients"
    }
  }, error = conditionMessage)
  if (is.null(problem)) return(designs)
  fail(call, sprintf(
    "the design of the random effects of `fit` (class %s) could not be rebuilt, to put them on the fixed effects they describe: %s",
    class_text(fit), problem))
}

# A: p x q, column k the coefficients that write random effect k's design
# column in the fixed effects' columns; NA where it is not in their span.
# Coefficients within rounding of a whole number are taken as that number,
# so that a random effect that is plainly a fixed coefficient gets exactly
# its variance.
design_map <- function(params, terms, X, Z) {
  A <- matrix(NA_real_, length(params), length(terms),
    dimnames = list(params, terms))
  if (is.null(X)) return(A)
  X <- X[, params, drop = FALSE]
  Z <- Z[, terms, drop = FALSE]
  qx <- qr(X)
  coefs <- qr.coef(qx, Z)
  coefs[is.na(coefs)] <- 0 # aliased fixed columns take no share
  coefs <- matrix(coefs, ncol = length(terms))
  whole <- round(coefs)
  near <- abs(coefs - whole) < 1e-10
  coefs[near] <- whole[near]
  miss <- Z - X %*% coefs
  inside <- colSums(abs(miss)) <= 1e-8 * pmax(1, colSums(abs(Z)))
  A[, inside] <- coefs[, inside]
  A
}

# A random effect whose SD is this small is at the boundary where the fit is
# singular in it: lme4's isSingular() tolerance, 1e-4, on the same scale,
# the SD relative to the residual SD (absolute for fits without one). Its
# shrinkage would be 0/0 or noise and is NA.
singular_tol <- function(sigma) {
  1e-4 * if (is.na(sigma)) 1 else sigma
}

shrinkage <- function(eta, omega, tol) {
  if (is.na(omega) || omega < tol || length(eta) < 2L) return(NA_real_)
  100 * (1 - stats::sd(eta) / omega)
}
