# quillotRandom(): the table of a fit's random effects and residual error,
# one row per variance-covariance parameter. The generic checks that `fit`
# is a model fit; each method checks the other arguments and reads its
# family's numbers: nlme's through nlme_varcov() (R/varcov-nlme.R), lme4's
# in R/random-lme4.R.

#' Build the table of a fit's random effects and residual error
#'
#' `quillotRandom()` turns a mixed-effects fit into the table of its
#' variance-covariance parameters: one row per standard deviation (SD) of a
#' random effect and per correlation between two, for every grouping factor,
#' then the rows of the residual error. [quillotTable()] gives the fixed
#' effects; `quillotRandom()` gives the rest of what the fit estimates. The
#' table is new (the fit is never changed): a plain data frame with the same
#' nine columns for every fit, so that the tables of many fits bind with
#' [rbind()] and append to one database table.
#'
#' @section The rows:
#' * For each grouping factor, in the order `VarCorr()` lists them (nlme:
#'   the outermost level first; lme4: its own order, the factor with the
#'   most levels first), the SD of each random effect, whose `"Term"` is the
#'   random effect's name (`"(Intercept)"`, `"age"`, `"lKa"`); then the
#'   correlation of each pair that the fit estimates, whose `"Term"` is
#'   `"Cor(a,b)"`, the pairs in the order of the correlation matrix's lower
#'   triangle, column by column.
#' * A diagonal structure (nlme's `pdDiag()` and `pdIdent()`, the blocks of
#'   a `pdBlocked()` between them, lme4's `(1 | g) + (0 + x | g)`) estimates
#'   no correlation and has no correlation rows. nlme's `pdIdent()` and
#'   `pdCompSymm()`, which give every random effect the same SD (and
#'   `pdCompSymm()` every pair the same correlation), have a row for each
#'   random effect and pair, as `VarCorr()` lists them.
#' * In lme4, the terms of one factor written apart (`(1 | Subject) + (0 +
#'   Days | Subject)`) are listed term by term, in lme4's order, each with
#'   the factor's name as its `"Group"`.
#' * Then the rows whose `"Group"` is `"Residual"`. For nlme's fits, the
#'   parameters of the correlation structure (`"Phi"` of `corAR1()`) and of
#'   the variance function (`"power"` of `varPower()`, each stratum but the
#'   first of `varIdent()`), named as `nlme::intervals()` names them; a
#'   structure whose parameters are all fixed has none. Last, `"sigma"`, the
#'   residual SD: for every nlme fit, for lme4's `lmerMod` and `nlmerMod`
#'   fits, and for a `glmerMod` fit whose family has a dispersion parameter
#'   (Gamma, say; the binomial and Poisson families have none, and no row).
#' * A `gls` fit, which has no random effects, has only the residual rows.
#'
#' @section The columns:
#' * `"Group"` and `"Term"` (character), as above.
#' * `"Estimate"` (double): the SD, correlation or parameter. For lme4,
#'   `VarCorr()`'s own numbers (the attributes `"stddev"` and
#'   `"correlation"` of each term, and `"sc"` for sigma). For nlme, whose
#'   `VarCorr()` gives text rounded for printing, the numbers it formats,
#'   computed from the fit as it computes them: the random effects'
#'   covariance matrix, which the fit holds relative to the residual
#'   variance, times \eqn{\sigma^2}{sigma^2}; the correlation structure's and
#'   variance function's parameters as `coef(structure, unconstrained =
#'   FALSE)` gives them. For a `gnls` fit, whose reported sigma is the
#'   maximum-likelihood one times \eqn{\sqrt{N / (N - p)}}{sqrt(N / (N -
#'   p))}, sigma is the maximum-likelihood one, around which its bounds are
#'   built, as `intervals()` gives it.
#' * `"SE"` (double): the standard error of the estimate (see Standard
#'   errors), `NA` where the fit gives none.
#' * `"%RSE"` (double): `100 * SE / abs(Estimate)`.
#' * `"CI Lower"` and `"CI Upper"` (double): approximate confidence bounds
#'   at `level` (below).
#' * `"CI Level"` (double): `level`, on every row.
#' * `"CI Method"` (character): the kind of the bounds, `"Wald"` (nlme's,
#'   below), `"chi-square"` (the sigma of a `gls` without structures),
#'   `"fixed"` (a sigma fixed by the fit's control), `"profile"` (lme4's,
#'   with `ci = "profile"`) or `"bootstrap percentile"` (a [quillotBoot()]
#'   bootstrap); `NA` on a row without bounds.
#'
#' @section The bounds:
#' For nlme's fits, the bounds are those of `nlme::intervals(fit, level =
#' level, which = "var-cov")`: Wald bounds on the unconstrained scale on
#' which nlme keeps the approximate covariance matrix \eqn{V} of these
#' parameters (`fit$apVar`, whose attribute `"Pars"` holds the estimates on
#' that scale), mapped back. For a parameter \eqn{\phi}{phi} on that scale,
#' with \eqn{s = \sqrt{V_{\phi\phi}}}{s = sqrt(V[phi, phi])}, \eqn{q} the
#' standard normal quantile of level \eqn{(1 + level) / 2} and \eqn{g} the
#' map back to the natural scale, the bounds are \eqn{g(\phi - q s)}{g(phi -
#' q s)} and \eqn{g(\phi + q s)}{g(phi + q s)}, where:
#' * for an SD and for sigma, \eqn{\phi = \log(SD)}{phi = log(SD)} and
#'   \eqn{g = \exp}{g = exp};
#' * for a correlation \eqn{r} of random effects, \eqn{\phi = \log((1 + r) /
#'   (1 - r))}{phi = log((1 + r) / (1 - r))} and \eqn{g(\phi) = \tanh(\phi /
#'   2)}{g(phi) = tanh(phi / 2)};
#' * for a parameter of a correlation structure or variance function,
#'   \eqn{\phi}{phi} is its unconstrained coefficient (`coef(structure)`)
#'   and \eqn{g} the structure's own map back: \eqn{\tanh(\phi / 2)}{tanh(phi
#'   / 2)} for `corAR1()`, the logistic function for `corCAR1()`,
#'   \eqn{\exp}{exp} for `varIdent()`, the identity for `varPower()` and
#'   `varExp()`. A structure whose map back mixes its parameters (`corARMA()`
#'   with two or more) is mapped, as `intervals()` maps it, at all the lower
#'   ends at once and at all the upper ends at once.
#'
#' Where that scale does not apply:
#' * Where nlme could not compute \eqn{V} (`fit$apVar` then holds a message,
#'   such as "Non-positive definite approximate variance-covariance", as for
#'   a random effect whose SD is estimated at almost 0, or the fit's control
#'   had `apVar = FALSE`), the bounds are `NA`; the estimates are given.
#' * A `gls` fit without correlation structure or variance function has no
#'   \eqn{V}: sigma's bounds are those of `intervals()`, \eqn{\sigma
#'   \sqrt{N_r / \chi^2_{p, N_r}}}{sigma * sqrt(Nr / qchisq(p, Nr))} for
#'   \eqn{p = (1 + level) / 2}{p = (1 + level) / 2} and \eqn{p = (1 -
#'   level) / 2}, with \eqn{N_r}{Nr} the number of observations, less the
#'   number of coefficients for a REML fit.
#' * A sigma fixed by the fit's control (`lmeControl(sigma = 1)`): both
#'   bounds are that value (`intervals()` leaves the row out for an `lme`).
#' * Random effects whose \eqn{V} is on another scale (the one SD of
#'   `pdIdent()`, `pdCompSymm()`, or a general positive-definite matrix
#'   fitted with `lmeControl(natural = FALSE)`, whose \eqn{V} is on the
#'   scale of its matrix logarithm and for which `intervals()` bounds
#'   variances and covariances): the same bounds as above, with the variance
#'   of \eqn{\phi}{phi} by the delta method, \eqn{J V J^T}{J V J'}, where
#'   \eqn{J} is the Jacobian of \eqn{\phi}{phi} in nlme's parameters, by
#'   central differences with step \eqn{\epsilon^{1/3} \max(|x|, 1)}{eps^(1/3)
#'   * max(|x|, 1)} at each parameter \eqn{x} (\eqn{\epsilon}{eps} the
#'   machine epsilon).
#'
#' For lme4's fits the bounds are `NA` by default: `confint(fit, method =
#' "Wald")` gives none for these parameters either. `ci = "profile"` gives
#' lme4's profile bounds (see Profile bounds).
#'
#' @section Profile bounds:
#' With `ci = "profile"`, the bounds of an lme4 fit's SDs, correlations and
#' sigma are those of `confint(fit, parm = "theta_", method = "profile",
#' level = level)`, and `"CI Method"` is `"profile"`; the SEs stay `NA`.
#' lme4 names these parameters by their order, `.sig01`, `.sig02`, ...,
#' `.sigma`: term by term, the lower triangle of the term's matrix of SDs
#' (on the diagonal) and correlations, column by column, then sigma. Each
#' goes on its row here: for `(Days | Subject)`, `.sig01` on the SD of
#' `(Intercept)`, `.sig02` on `Cor((Intercept),Days)`, `.sig03` on the SD
#' of `Days`. nlme has no profile of these parameters: for nlme's fits,
#' `ci = "profile"` is an error that points to [quillotBoot()], the
#' bootstrap.
#'
#' Profiling refits the model many times, on every call: measured here,
#' 0.85 s for `lmer(Reaction ~ Days + (Days | Subject), sleepstudy)` and
#' 0.7 s for the binomial `glmer()` of lme4's `cbpp` example; seconds to
#' minutes for larger fits. So the default is `"Wald"`. lme4's progress
#' message is not shown; each distinct warning of [confint()] is given
#' once, with the call of `quillotRandom()`; its error (lme4 profiles no
#' `nlmer` fit, nor a `glmer` whose family has a dispersion) is an error of
#' `quillotRandom()` that names `fit` and gives lme4's message.
#'
#' @section Standard errors:
#' For nlme's fits, the standard error is the delta method's on the natural
#' scale, from `apVar` (the bounds are not the estimate plus or minus a
#' multiple of it): \eqn{|g'(\phi)| s}{|g'(phi)| s}: \eqn{SD
#' \cdot s}{SD * s} for an SD and for sigma, \eqn{(1 - r^2) s / 2} for a
#' correlation \eqn{r}, \eqn{s} for `varPower()`'s parameter. For a map back
#' that is not known in closed form, or that mixes the parameters, it is
#' \eqn{\sqrt{(J V J^T)_{ii}}}{sqrt((J V J')[i, i])}, with \eqn{J} the
#' Jacobian of the map back by central differences as above. For the sigma
#' of a `gls` fit without \eqn{V}, it is \eqn{\sigma / \sqrt{2 N_r}}{sigma /
#' sqrt(2 Nr)}, from the information on \eqn{\log\sigma}{log(sigma)}.
#' Where `apVar` is a message, the SEs are `NA`, as the bounds are. For
#' lme4's fits they are `NA`: lme4's Wald gives none for these parameters.
#'
#' @section A list of fits:
#' Given a named list of fits, `quillotRandom()` builds each fit's table as
#' it would alone (through its own method) and stacks them into one table
#' with automatic row names, a character column `"Model"`, the list's
#' names, first. `"Model"`, `"Group"` and `"Term"` are the key of a row. The
#' names must be distinct and not empty; an element that is not a fit is an
#' error that names it (`` `fit[["run2"]]` ``), before any table is built,
#' and the errors and warnings of one fit's table start with its name.
#'
#' @section Errors:
#' `fit` must be a model fit or a named list of them: a data frame, a
#' vector, a matrix, a list without names or `NULL` is an error, and so is
#' an object of a fit's class that lacks the components its fits have (a
#' classed empty list, an lme4 class's empty `new()`), naming them. A
#' fit without random effects that is not a `gls` (`lm`, `glm`, `nls`) is an
#' error that points to [quillotTable()] for its fixed effects. `level` must
#' be a single number strictly between 0 and 1; `ci` `"Wald"` or
#' `"profile"`, and `"profile"` only for lme4's fits. Arguments that
#' `quillotRandom()` does not take are an error, as for any R function.
#'
#' @param fit A fitted model: nlme's `lme`, `nlme`, `gls` or `gnls`, or
#'   lme4's `lmerMod`, `glmerMod` or `nlmerMod`; or a named list of them
#'   (see A list of fits).
#' @param level The confidence level of the bounds: a single number strictly
#'   between 0 and 1.
#' @param ci The kind of the bounds: `"Wald"` (the default; nlme's) or
#'   `"profile"`, lme4's profile-likelihood bounds (see Profile bounds). As
#'   [match.arg()] reads it: an abbreviation (`"prof"`) is taken.
#' @param ... Not used; anything passed here is an error.
#' @return A new data frame with automatic row names, one row per parameter,
#'   and the columns `"Group"`, `"Term"`, `"Estimate"`, `"SE"`, `"%RSE"`,
#'   `"CI Lower"`, `"CI Upper"`, `"CI Level"` and `"CI Method"`; for a list
#'   of fits, `"Model"` first.
#' @seealso [quillotTable()], the table of a fit's fixed effects;
#'   [quillotModel()], each fit's likelihood and convergence.
#' @export
#' @examples
#' library(nlme)
#' # lme: random intercepts and slopes, and their correlation
#' quillotRandom(lme(distance ~ age, Orthodont, random = ~ age | Subject))
#'
#' # nlme: the random effects of two parameters of a one-compartment model
#' fit <- nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
#'   fixed = lKe + lKa + lCl ~ 1, random = pdDiag(lKa + lCl ~ 1),
#'   start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
#' quillotRandom(fit, level = 0.9)
#'
#' # gls: a correlation structure and a variance function
#' quillotRandom(gls(follicles ~ sin(2 * pi * Time) + cos(2 * pi * Time),
#'   Ovary, correlation = corAR1(form = ~ 1 | Mare), weights = varPower()))
#'
#' # lme4: lmer, glmer, nlmer; the tables of a named list of fits, stacked
#' if (requireNamespace("lme4", quietly = TRUE)) {
#'   fits <- list(
#'     lmer = lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy),
#'     glmer = lme4::glmer(cbind(incidence, size - incidence) ~ period +
#'       (1 | herd), lme4::cbpp, binomial),
#'     nlmer = lme4::nlmer(circumference ~ SSlogis(age, Asym, xmid, scal) ~
#'       Asym | Tree, Orange, start = c(Asym = 200, xmid = 725, scal = 350))
#'   )
#'   print(quillotRandom(fits))
#' }
quillotRandom <- function(fit, level = 0.95, ci = c("Wald", "profile"),
                          ...) {
  if (is_fit_list(fit)) {
    problem <- fit_list_problem(fit, random_fit_problem)
    if (is.null(problem)) problem <- level_problem(level)
    if (is.null(problem)) problem <- ci_problem(ci)
    if (!is.null(problem)) stop(problem)
    return(stack_tables(fit, function(x) {
      quillotRandom(x, level = level, ci = ci, ...)
    }, sys.call(), key = FALSE))
  }
  problem <- random_fit_problem(fit)
  if (is.null(problem)) problem <- ci_problem(ci)
  if (!is.null(problem)) stop(problem)
  UseMethod("quillotRandom")
}

#' @export
quillotRandom.default <- function(fit, level = 0.95,
                                  ci = c("Wald", "profile"), ...) {
  call <- generic_call("quillotRandom")
  check_components(fit, call)
  fail(call, sprintf(paste(
    "`fit` (class %s) has no random effects: quillotRandom() is for",
    "mixed-effects fits, such as nlme::lme(), nlme::nlme() and lme4::lmer()",
    "return, and for nlme::gls(); build the table of its fixed effects with",
    "quillotTable(fit)."), class_text(fit)))
}

#' @export
quillotRandom.lme <- function(fit, level = 0.95, ci = c("Wald", "profile"),
                              ...) {
  call <- generic_call("quillotRandom")
  check_random_args(call, level, ...)
  check_components(fit, call)
  if (ci_choice(ci) == "profile") no_profile(fit, call, "lme4's fits")
  vc <- nlme_varcov(fit, level)
  random_table(vc$Group, vc$Term, vc$Estimate, vc$SE, vc$Lower, vc$Upper,
    level, vc$Method)
}

#' @export
quillotRandom.gls <- quillotRandom.lme

# ---- shared by the methods ---------------------------------------------------

random_table <- function(group, term, estimate, se, lower, upper, level,
                         method) {
  n <- length(term)
  rse <- 100 * se / abs(estimate)
  rse[!is.finite(rse)] <- NA_real_
  table <- list(Group = group, Term = term, Estimate = estimate, SE = se,
    "%RSE" = rse, "CI Lower" = lower, "CI Upper" = upper,
    "CI Level" = rep_len(as.vector(level), n),
    "CI Method" = rep_len(as.character(method), n))
  attr(table, "row.names") <- c(NA_integer_, -n)
  class(table) <- "data.frame"
  table
}

# The columns of the rows of several structures, each a list of columns:
# one list of columns, in `columns`' order, each the pieces' in turn.
bind_pieces <- function(pieces, columns) {
  out <- pieces[[1L]][columns]
  for (piece in pieces[-1L]) {
    for (name in columns) out[[name]] <- c(out[[name]], piece[[name]])
  }
  out
}

# The pairs of n random effects whose correlations a fit estimates, in the
# order of the lower triangle by column, as nlme orders its parameters and
# lme4 its theta: each pair's position in the matrix, its row and its
# column.
lower_triangle <- function(n) {
  at <- if (n > 1L) which(lower.tri(diag(n))) else integer()
  list(at = at, row = (at - 1L) %% n + 1L, col = (at - 1L) %/% n + 1L)
}

cor_terms <- function(effects, pairs) {
  sprintf("Cor(%s,%s)", effects[pairs$col], effects[pairs$row])
}
