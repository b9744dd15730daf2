# quillotRandom() for lme4's fits (lmerMod, glmerMod, nlmerMod), from
# VarCorr(): the SDs and correlations of each random-effects term, and
# sigma where the fit has a residual scale. lme4 is only suggested: it is
# called as lme4::, and such fits exist only where it is installed.

#' @export
quillotRandom.merMod <- function(fit, level = 0.95, ...) {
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
  random_table(rows$Group, rows$Term, rows$Estimate, na, na, na, level,
    NA_character_)
}
