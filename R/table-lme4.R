# Tables of lme4's fits (lmerMod, glmerMod, nlmerMod). lme4 is only
# suggested: it is called as lme4::, and such fits exist only where it is
# installed.

#' @export
quillotTable.merMod <- function(fit, transform = NULL, level = 0.95,
                                ci = c("Wald", "profile"), labels = NULL,
                                group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  check_components(fit, call)
  profile <- ci_choice(ci) == "profile"
  est <- lme4::fixef(fit)
  params <- names(est)
  check_names(params, transform, labels, call)
  group <- check_group(group, merMod_groups(fit), fit, call)
  # Without the conditional variances of ranef(): they are not used, and
  # cost more than the rest of the table.
  se <- sqrt_variances(diag_of(merMod_vcov(fit), length(est), fit, call),
    params, fit, call)
  eta <- lme4::ranef(fit, condVar = FALSE)[[group]]

  # VarCorr() has one element per random-effects term, and a factor may
  # have several terms, (1 | Subject) + (0 + Days | Subject), independent
  # of each other.
  vc <- lme4::VarCorr(fit)
  terms <- which(names(fit@cnms) == group)
  blocks <- lapply(vc[terms], function(b) matrix(b, nrow(b)))
  cnms <- unlist(fit@cnms[terms], use.names = FALSE)
  V <- matrix(0, length(cnms), length(cnms), dimnames = list(cnms, cnms))
  at <- 0L
  for (b in blocks) {
    k <- at + seq_len(nrow(b))
    V[k, k] <- b
    at <- at + nrow(b)
  }
  has_sigma <- !inherits(fit, "glmerMod")
  sigma <- if (has_sigma) stats::sigma(fit) else NA_real_
  designs <- design_or_fail(merMod_designs(fit, group, params, cnms),
    params, cnms, fit, call)
  random <- random_on_fixed(params, designs$X, designs$Z, V, eta, group,
    sigma)
  # lme4's Wald intervals give no bounds for sigma, nor its SE.
  residual <- if (has_sigma) {
    list(name = "sigma", estimate = sigma, se = NA_real_, lower = NA_real_,
      upper = NA_real_, method = NA_character_)
  }
  # The profile of the fixed effects alone: sigma's is quillotRandom()'s.
  parameter_table(est, se, Inf, transform, level, labels, call,
    random = random, residual = residual,
    bounds = if (profile) {
      profile_bounds(merMod_copy(fit), params, call, parm = "beta_",
        level = level, method = "profile")
    },
    method = if (profile) "profile" else "Wald")
}

# The fixed effects' design matrix (lme4 keeps it) and the group's random
# effects' columns, each term's left-hand side evaluated on the model frame
# as lme4 does when it builds the random effects. In an nlmer fit the
# random effects are named after the parameters they vary, and both parts
# code a parameter alike.
merMod_designs <- function(fit, group, params, terms) {
  if (inherits(fit, "nlmerMod")) {
    I <- diag(length(params))
    dimnames(I) <- list(NULL, params)
    return(list(X = I, Z = I[, intersect(terms, params), drop = FALSE]))
  }
  X <- lme4::getME(fit, "X")
  frame <- fit@frame
  env <- environment(stats::formula(fit))
  Z <- NULL
  for (bar in lme4::findbars(stats::formula(fit))) {
    if (!identical(paste(deparse(bar[[3L]]), collapse = ""), group)) next
    lhs <- stats::as.formula(call("~", bar[[2L]]), env = env)
    Z <- cbind(Z, stats::model.matrix(lhs, frame))
  }
  list(X = X, Z = Z)
}

# A fit whose predictor and response modules are copies of `fit`'s. They
# are reference classes, which lme4's profile() moves to every point that it
# visits and leaves there: profiling a glmer changes the ranef() of the fit
# itself (by 15% for the cbpp example). lme4's refit() copies them so too.
merMod_copy <- function(fit) {
  fit@pp <- fit@pp$copy()
  fit@resp <- fit@resp$copy()
  fit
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

# The grouping factors with the outermost first, the default `group`: lme4
# lists them by their number of levels, most first, so that with nested
# factors, (1 | Subject/Occ), the innermost comes first. The outermost is
# the first that lme4 lists of those nested in no other; for crossed
# factors, each nested in none, that is lme4's first.
merMod_groups <- function(fit) {
  flist <- fit@flist
  groups <- names(flist)
  if (length(groups) < 2L) return(groups)
  inner <- vapply(seq_along(flist), function(i) {
    any(vapply(seq_along(flist)[-i], function(j) {
      nested_in(flist[[i]], flist[[j]]) && !nested_in(flist[[j]], flist[[i]])
    }, NA))
  }, NA)
  first <- which(!inner)[1L]
  c(groups[first], groups[-first])
}

# Whether each level of factor `a` occurs with a single level of `b`, both
# on the same rows.
nested_in <- function(a, b) {
  na <- nlevels(a)
  pairs <- unique(as.integer(a) + na * (as.numeric(b) - 1))
  !anyDuplicated((pairs - 1) %% na)
}
