# The variance-covariance parameters of nlme's fits (lme, nlme, gls): their
# estimates, delta-method standard errors and the Wald bounds that
# nlme::intervals(fit, which = "var-cov") gives, read from the fit's own
# numbers. intervals() gives the same bounds but sets the coefficients of the
# whole model structure three times over, recomputing its factors and
# weights, which costs far more than the table it feeds.
#
# nlme keeps the approximate covariance of these parameters, `fit$apVar`, on
# an unconstrained scale, with the estimates on that scale as its "Pars"
# attribute: for each grouping level, the logarithms of the random effects'
# SDs (on the data's scale, not relative to sigma) and, with `natural`
# (nlme's default), the correlations as log((1 + r) / (1 - r)); then the
# correlation structure's and variance function's own unconstrained
# coefficients; then log(sigma) unless sigma is fixed. Where nlme could not
# compute it, apVar is a message instead.

# One row per parameter: Group, Term, Estimate, SE, Lower, Upper. The order
# is intervals()': grouping levels outermost first, then the correlation
# structure, the variance function and sigma.
nlme_varcov <- function(fit, level) {
  level <- as.vector(level) # without names, which would reach the bounds
  ms <- fit$modelStruct
  av <- fit$apVar
  if (!is.matrix(av)) av <- NULL
  q <- -stats::qnorm((1 - level) / 2)
  sigma <- fit$sigma
  pmap <- attr(ms, "pmap")
  natural <- !isFALSE(attr(av, "natural"))
  # Where a structure's parameters are in apVar (NULL without apVar).
  at <- function(name) if (!is.null(av)) which(pmap[, name])

  # The rows of each structure, in the table's order.
  pieces <- list()
  re <- ms$reStruct
  if (length(re)) {
    # apVar and the model structure hold the levels innermost first;
    # intervals() and VarCorr() list them outermost first.
    re_at <- at("reStruct")
    plen <- attr(re, "plen")
    starts <- cumsum(plen) - plen
    for (k in rev(seq_along(re))) {
      pd <- re[[k]]
      blocks <- if (inherits(pd, "pdBlocked")) unclass(pd) else list(pd)
      used <- starts[k]
      for (b in blocks) {
        i <- re_at[used + seq_along(b)]
        used <- used + length(b)
        pieces[[length(pieces) + 1L]] <- re_rows(b, names(re)[k], sigma,
          av, i, natural, q)
      }
    }
  }
  for (name in names(ms)[names(ms) != "reStruct"]) {
    st <- ms[[name]]
    # A structure whose parameters are all fixed estimates nothing.
    if (is.null(st) || !length(stats::coef(st))) next
    pieces[[length(pieces) + 1L]] <- residual_rows(st, at(name), av, natural,
      q)
  }
  pieces[[length(pieces) + 1L]] <- sigma_row(fit, av, level, q)

  table <- bind_pieces(pieces,
    c("Group", "Term", "Estimate", "SE", "Lower", "Upper"))
  # Every bound here is a Wald bound on nlme's unconstrained scale, but for
  # the chi-square bounds of a gls's sigma without apVar and a sigma that
  # the fit's control fixed; a row without bounds has no method.
  method <- rep("Wald", length(table$Term))
  kind <- attr(pieces[[length(pieces)]], "method")
  if (!is.null(kind)) method[length(method)] <- kind
  method[is.na(table$Lower) & is.na(table$Upper)] <- NA_character_
  table$Method <- method
  attr(table, "row.names") <- c(NA_integer_, -length(table$Term))
  class(table) <- "data.frame"
  table
}

# ---- random effects ----------------------------------------------------------

# The SDs and correlations of one positive-definite matrix (one grouping
# level, or one block of a pdBlocked one). The estimates come from the
# matrix itself, which the reStruct holds relative to the residual variance,
# as VarCorr() scales it. The bounds are Wald bounds on the scale that
# intervals() uses for a natural parametrisation, phi = log(SD) and
# phi = log((1 + r) / (1 - r)), mapped back by exp() and by tanh(phi / 2).
re_rows <- function(pd, group, sigma, av, idx, natural, q) {
  m <- sigma^2 * nlme::pdMatrix(pd)
  n <- nrow(m)
  effects <- colnames(m)
  sd <- sqrt(m[seq.int(1L, n * n, n + 1L)])
  # pdDiag and pdIdent fix every correlation at 0: they get no rows.
  pairs <- lower_triangle(if (inherits(pd, c("pdDiag", "pdIdent"))) 1L else n)
  low <- pairs$at
  i <- pairs$row
  j <- pairs$col
  r <- m[low] / (sd[i] * sd[j])
  is_cor <- rep(c(FALSE, TRUE), c(n, length(r)))
  rows <- list(
    Group = rep(group, length(is_cor)),
    Term = c(effects, cor_terms(effects, pairs)),
    Estimate = c(sd, r)
  )
  if (is.null(av)) return(no_bounds(rows))

  if (inherits(pd, "pdDiag") || inherits(pd, "pdNatural") ||
      (natural && inherits(pd, "pdSymm"))) {
    # nlme's parameters are phi itself, in this order.
    phi <- unname(attr(av, "Pars")[idx])
    se_phi <- sqrt(av[cbind(idx, idx)])
  } else {
    # Any other parametrisation (pdIdent's one SD for all, pdCompSymm's,
    # a pdSymm's matrix logarithm where apVar is not natural): phi as a
    # function of nlme's parameters theta, through the matrix on the data's
    # scale, and its covariance by the delta method.
    phi <- c(log(sd), log((1 + r) / (1 - r)))
    on_data_scale <- nlme::`matrix<-`(pd, value = m)
    phi_of <- function(theta) {
      mt <- nlme::pdMatrix(nlme::`coef<-`(on_data_scale, value = theta))
      s <- sqrt(mt[seq.int(1L, n * n, n + 1L)])
      rt <- mt[low] / (s[i] * s[j])
      c(log(s), log((1 + rt) / (1 - rt)))
    }
    jac <- central_jacobian(phi_of, unname(attr(av, "Pars")[idx]))
    se_phi <- sqrt(delta_variances(jac, av, idx))
  }
  back <- function(x) {
    x[is_cor] <- tanh(x[is_cor] / 2)
    x[!is_cor] <- exp(x[!is_cor])
    x
  }
  est <- back(phi)
  slope <- est
  slope[is_cor] <- (1 - est[is_cor]^2) / 2
  c(rows, list(SE = slope * se_phi, Lower = back(phi - q * se_phi),
    Upper = back(phi + q * se_phi)))
}

# ---- correlation structure and variance function -----------------------------

# The parameters named as nlme names them (intervals() strips the structure's
# name from them; coef() of the structure alone has none to strip).
residual_rows <- function(st, idx, av, natural, q) {
  est <- stats::coef(st, unconstrained = FALSE)
  term <- names(est)
  if (inherits(st, "corSymm")) {
    # Unnamed by nlme; named as intervals() names them through corNatural,
    # the parametrisation apVar uses when natural.
    mc <- attr(st, "maxCov")
    term <- outer(seq_len(mc), seq_len(mc),
      function(x, y) paste0("cor(", y, ",", x, ")"))[lower.tri(diag(mc))]
    if (natural && !is.null(av)) class(st) <- c("corNatural", "corStruct")
  }
  rows <- list(Group = rep("Residual", length(est)), Term = term,
    Estimate = unname(est))
  if (is.null(av)) return(no_bounds(rows))

  u <- unname(attr(av, "Pars")[idx])
  se_u <- sqrt(av[cbind(idx, idx)])
  # The structures whose back-transform is known, element by element:
  # the function and its derivative.
  known <- if (inherits(st, "corAR1")) {
    list(function(x) tanh(x / 2), function(x) (1 - tanh(x / 2)^2) / 2)
  } else if (inherits(st, "corCAR1")) {
    list(stats::plogis, stats::dlogis)
  } else if (inherits(st, "varIdent")) {
    list(exp, exp)
  } else if (inherits(st, c("varPower", "varExp"))) {
    list(identity, function(x) rep(1, length(x)))
  }
  if (!is.null(known)) {
    return(c(rows, list(SE = abs(known[[2L]](u)) * se_u,
      Lower = known[[1L]](u - q * se_u), Upper = known[[1L]](u + q * se_u))))
  }
  # Any other structure (corARMA, corCompSymm, the spatial ones, corNatural,
  # varConstPower, varComb, a package's own): its own coef() on the values
  # set, as intervals() does, and the derivative by central differences.
  back <- function(x) unname(stats::coef(nlme::`coef<-`(st, value = x),
    unconstrained = FALSE))
  se <- sqrt(delta_variances(central_jacobian(back, u), av, idx))
  c(rows, list(SE = se, Lower = back(u - q * se_u), Upper = back(u + q * se_u)))
}

# ---- sigma -------------------------------------------------------------------

sigma_row <- function(fit, av, level, q) {
  sigma <- fit$sigma
  row <- list(Group = "Residual", Term = "sigma", Estimate = sigma)
  if (isTRUE(attr(fit$modelStruct, "fixedSigma"))) {
    # Fixed by the fit's control (lmeControl(sigma = 1)): not estimated.
    return(structure(c(row, list(SE = 0, Lower = sigma, Upper = sigma)),
      method = "fixed"))
  }
  if (is.null(av)) {
    if (!inherits(fit, "gls") || !is.null(fit$apVar)) return(no_bounds(row))
    # A gls without variance-covariance parameters has no apVar: the bounds
    # are intervals()' chi-square bounds on its Nr residual degrees of
    # freedom; the SE is the delta method's through log(sigma), whose
    # information in the (restricted) likelihood is 2 Nr: those of an lm.
    dims <- fit$dims
    nr <- if (inherits(fit, "gnls")) dims$N - dims$p else
      dims$N - dims$REML * dims$p
    chisq <- sigma_chisq(sigma, nr, level)
    return(structure(c(row, list(SE = chisq$se, Lower = chisq$lower,
      Upper = chisq$upper)), method = "chi-square"))
  }
  # log(sigma) is apVar's last parameter. The estimate is the one the
  # bounds are built around, as in intervals(): the fit's sigma but for a
  # gnls fit, which reports its maximum-likelihood sigma times
  # sqrt(N / (N - p)) but computes apVar at the maximum-likelihood sigma.
  n <- nrow(av)
  se_log <- sqrt(av[n, n])
  log_sigma <- unname(attr(av, "Pars")[n])
  row$Estimate <- exp(log_sigma)
  c(row, list(SE = row$Estimate * se_log, Lower = exp(log_sigma - q * se_log),
    Upper = exp(log_sigma + q * se_log)))
}

# ---- helpers -------------------------------------------------------------------

no_bounds <- function(rows) {
  na <- rep(NA_real_, length(rows$Estimate))
  c(rows, list(SE = na, Lower = na, Upper = na))
}

# The diagonal of jac V jac', with V the block of apVar at idx: the
# delta-method variances of the functions whose Jacobian jac is.
delta_variances <- function(jac, av, idx) {
  pmax(rowSums((jac %*% av[idx, idx, drop = FALSE]) * jac), 0)
}

# The Jacobian of f at x by central differences, with the step that balances
# their truncation and rounding errors, eps^(1/3) relative to x (at least
# eps^(1/3)): about 6e-6, errors of about 1e-10 in the SE.
central_jacobian <- function(f, x) {
  h <- .Machine$double.eps^(1 / 3) * pmax(abs(x), 1)
  cols <- lapply(seq_along(x), function(i) {
    e <- replace(numeric(length(x)), i, h[i])
    (f(x + e) - f(x - e)) / (2 * h[i])
  })
  matrix(unlist(cols), ncol = length(x))
}
