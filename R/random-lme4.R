# quillotRandom() for lme4's fits (lmerMod, glmerMod, nlmerMod), from
# VarCorr(): the SDs and correlations of each random-effects term, and
# sigma where the fit has a residual scale. lme4 is only suggested: it is
# called as lme4::, and such fits exist only where it is installed.

#' @export
quillotRandom.merMod <- function(fit, level = 0.95,
                                 ci = c("Wald", "profile"), ...) {
  call <- generic_call("quillotRandom")
  check_random_args(call, level, ...)
  check_components(fit, call)
  vc <- lme4::VarCorr(fit)
  # One element per term, named by its factor in the fit's cnms (VarCorr()
  # makes repeated names unique: "Subject", "Subject.1").
  groups <- names(fit@cnms)
  pieces <- lapply(seq_along(vc), function(k) {
    sd <- attr(vc[[k]], "stddev")
    pairs <- lower_triangle(length(sd))
    list(Group = rep(groups[k], length(sd) + length(pairs$at)),
      Term = c(names(sd), cor_terms(names(sd), pairs)),
      Estimate = c(unname(sd), attr(vc[[k]], "correlation")[pairs$at]))
  })
  # "useSc": whether the fit has a residual scale; a binomial or Poisson
  # glmer has none (its "sc" is 1).
  if (isTRUE(attr(vc, "useSc"))) {
    pieces[[length(pieces) + 1L]] <- list(Group = "Residual", Term = "sigma",
      Estimate = attr(vc, "sc"))
  }
  rows <- bind_pieces(pieces, c("Group", "Term", "Estimate"))
  na <- rep(NA_real_, length(rows$Estimate))
  if (ci_choice(ci) == "Wald") {
    return(random_table(rows$Group, rows$Term, rows$Estimate, na, na, na,
      level, NA_character_))
  }
  bounds <- profile_confint(merMod_copy(fit), NULL, call, parm = "theta_",
    level = level, method = "profile", oldNames = TRUE)
  at <- merMod_profile_rows(vc, isTRUE(attr(vc, "useSc")))
  if (length(at) != nrow(bounds)) {
    fail(call, sprintf(
      "confint() of `fit` (class %s) gives bounds for %d variance parameters, not for the %d of VarCorr(): %s.",
      class_text(fit), nrow(bounds), length(at), name_list(rownames(bounds))))
  }
  lower <- upper <- na
  lower[at] <- bounds[, 1L]
  upper[at] <- bounds[, 2L]
  method <- ifelse(is.na(lower) & is.na(upper), NA_character_, "profile")
  random_table(rows$Group, rows$Term, rows$Estimate, na, lower, upper, level,
    method)
}

# lme4 names the variance parameters that it profiles by their order,
# .sig01, .sig02, ..., .sigma: term by term, the lower triangle of the
# term's matrix of SDs (the diagonal) and correlations, column by column,
# as its theta; then sigma, where the fit has a residual scale. The rows of
# the table are term by term the SDs, then the correlations (by
# lower_triangle()), then sigma: the row of each of lme4's parameters.
merMod_profile_rows <- function(vc, sigma) {
  at <- integer()
  offset <- 0L
  for (term in vc) {
    n <- nrow(term)
    theta <- which(lower.tri(diag(n), diag = TRUE))
    row <- (theta - 1L) %% n + 1L
    col <- (theta - 1L) %/% n + 1L
    pairs <- lower_triangle(n)
    at <- c(at, offset + ifelse(row == col, col, n + match(theta, pairs$at)))
    offset <- offset + n + length(pairs$at)
  }
  if (sigma) at <- c(at, offset + 1L)
  at
}
