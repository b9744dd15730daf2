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
# its variance. The map depends on the distinct rows of the designs only:
# each is taken once, weighted by how often it occurs, which is the same
# least-squares problem and the same test of the span as on every row, at a
# cost that stops growing with the data once those rows are found
# (`distinct = FALSE` takes every row, for the tests).
design_map <- function(params, terms, X, Z, distinct = TRUE) {
  A <- matrix(NA_real_, length(params), length(terms),
    dimnames = list(params, terms))
  if (is.null(X)) return(A)
  rows <- if (distinct) distinct_rows(X, Z) else
    list(at = seq_len(nrow(X)), count = rep(1, nrow(X)))
  X <- X[rows$at, params, drop = FALSE]
  Z <- Z[rows$at, terms, drop = FALSE]
  w <- sqrt(rows$count)
  coefs <- qr.coef(qr(w * X), w * Z)
  coefs[is.na(coefs)] <- 0 # aliased fixed columns take no share
  coefs <- matrix(coefs, ncol = length(terms))
  whole <- round(coefs)
  near <- abs(coefs - whole) < 1e-10
  coefs[near] <- whole[near]
  miss <- rows$count * abs(Z - X %*% coefs)
  inside <- colSums(miss) <= 1e-8 * pmax(1, colSums(rows$count * abs(Z)))
  A[, inside] <- coefs[, inside]
  A
}

# The distinct rows of cbind(X, Z), without binding them: the first row of
# each and how often it occurs. Rows are told apart by two fixed
# projections, taken together as one complex number, so that the designs
# are read in one pass of two matrix products and one hash lookup, and no
# copy of them is made. Rows that differ give the same two projections only
# where their difference is, within rounding, orthogonal to both; taking
# them as one row then moves the least-squares map by no more than that
# rounding.
distinct_rows <- function(X, Z) {
  project <- function(weight) {
    drop(X %*% weight(seq_len(ncol(X))) +
      Z %*% weight(ncol(X) + seq_len(ncol(Z))))
  }
  key <- complex(real = project(function(k) sqrt(k + 0.5)),
    imaginary = project(function(k) log(k + 1.5)))
  # The first row of each key, for every row; so each row's count is on its
  # first one.
  count <- tabulate(match(key, key), length(key))
  at <- which(count > 0L)
  list(at = at, count = count[at])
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
