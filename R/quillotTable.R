#' Build the fixed-effect parameter table of a fit
#'
#' `quillotTable()` turns a fitted model into its parameter table: one row
#' per fixed effect, with its estimate, standard error, relative standard
#' error, back-transformed value and Wald confidence bounds, and for
#' mixed-effects fits the variability between subjects and the shrinkage;
#' then a row for each random effect that no fixed effect describes, and a
#' row for each parameter of the residual error. Every table has the same
#' columns, whatever the fit, so that the tables of many fits stack with
#' [rbind()] and append to one database table. The table is new (the fit is
#' never changed) and already normalised by [quillotParFixedDf()]: its class
#' is exactly `"data.frame"`, every column but `"Parameter"` and
#' `"CI Method"` is double, and
#' `"Estimate"` and `"SE"` are named by row.
#'
#' @section The columns:
#' Always these twelve, in this order. For a fixed effect with estimate
#' \eqn{b}, transform \eqn{f} and quantile \eqn{q} (below):
#' * `"Parameter"`: the row's name, or `labels[[name]]` where `labels` gives
#'   one.
#' * `"Estimate"`: \eqn{b}, on the scale the fit estimates it (a log-parameter
#'   stays a log).
#' * `"SE"`: the square root of the diagonal element of the fit's covariance
#'   matrix of the fixed effects, `vcov(fit)`. The default method takes its
#'   rows and columns by the names of [coef()] where it names them (polr's
#'   `vcov()` also covers its cut-points), and refuses one whose names miss
#'   some of [coef()]'s rather than read it by position. (For nlme fits by
#'   maximum likelihood, `summary()` scales its standard errors by
#'   \eqn{\sqrt{N / (N - p)}}{sqrt(N / (N - p))}, with \eqn{N} observations
#'   and \eqn{p} fixed effects; `vcov()` and `nlme::intervals()` do not, nor
#'   does this table.)
#' * `"%RSE"`: the relative standard error of the value reported in
#'   `"Back-transformed"`, in percent. Without a transform,
#'   `100 * SE / abs(Estimate)`. With a transform, that of \eqn{f(b)} by the
#'   delta method, \eqn{100 |f'(b)| SE / |f(b)|}{100 * |f'(b)| * SE / |f(b)|}:
#'   exactly `100 * SE` for `exp`; for any other function, \eqn{f'} by a
#'   central difference with step \eqn{h = 6 \cdot 10^{-6} \max(1, |b|)}{h =
#'   6e-6 * max(1, |b|)}. A log-parameter's own RSE would change with the
#'   units of the parameter (a change of units shifts the log), the
#'   back-transformed value's does not. `NA` where the value is 0.
#' * `"Back-transformed"`: \eqn{f(b)}; \eqn{b} without a transform.
#' * `"CI Lower"`, `"CI Upper"`: \eqn{f(b - q \cdot SE)}{f(b - q * SE)} and
#'   \eqn{f(b + q \cdot SE)}{f(b + q * SE)}, the Wald bounds at `level`, each
#'   transformed on its own and put in order where both are numbers (a
#'   decreasing \eqn{f} swaps them). Where \eqn{f} gives `NaN` at one bound
#'   (`sqrt()` of a negative one), that bound is `NaN` and the other keeps
#'   its value, with a warning. With `ci = "profile"`, the profile bounds
#'   take the place of \eqn{b \mp q \cdot SE}{b -+ q * SE} (see Profile
#'   bounds), transformed and put in order in the same way.
#' * `"BSV(CV%)"`, `"BSV(SD)"`, `"Shrink(SD)%"`: the random effect on the
#'   row's coefficient (see below). \eqn{\omega}{omega} is its standard
#'   deviation on the scale of the estimate; `"BSV(SD)"` is
#'   \eqn{\omega}{omega}; `"BSV(CV%)"`, for a log-normal parameter (one whose
#'   transform is `exp` itself, `identical(f, exp)`), the coefficient of
#'   variation in percent,
#'   \eqn{100 \sqrt{\exp(\omega^2) - 1}}{100 * sqrt(exp(omega^2) - 1)}, and
#'   `NA` for any other; `"Shrink(SD)%"`
#'   \eqn{100 (1 - sd(\eta) / \omega)}{100 * (1 - sd(eta) / omega)}, with
#'   \eqn{\eta}{eta} the groups' estimates of that random effect
#'   (`ranef()`) and \eqn{sd} as [sd()] computes it. All three are `NA` for
#'   a row without a random effect and for fits without random effects.
#' * `"CI Level"`: `level`, on every row, so that a stored table says what
#'   its bounds are.
#' * `"CI Method"` (character): the kind of the row's bounds, so that tables
#'   whose bounds were found in different ways stack and still say which is
#'   which: `"Wald"` (the bounds above, and those of nlme's residual
#'   parameters), `"chi-square"` (the exact bounds of the residual SD of an
#'   `lm`, an `nls` and a `gls` without structures), `"fixed"` (a sigma that
#'   the fit's control fixed), `"profile"` (the bounds of `ci = "profile"`),
#'   `"bootstrap percentile"` (the table of a [quillotBoot()] bootstrap);
#'   `NA` on a row without bounds.
#'
#' @section Profile bounds:
#' With `ci = "profile"`, the bounds of the fixed effects are those of the
#' profile likelihood as the fit's own package computes it, at `level`;
#' `"CI Method"` is `"profile"` on their rows. `"SE"` and `"%RSE"` are the
#' ones above, from `vcov()`, whatever the bounds. A transform applies to
#' the profile bounds as to the Wald ones: \eqn{f} of each bound, put in
#' order. The bounds are those of:
#' * `glm` fits: [confint()], `confint(fit, level = level)`, which profiles
#'   the deviance. That is MASS's method (stats calls it, and MASS must be
#'   installed, before R 4.4; stats has its own copy since). MASS's method
#'   takes the normal quantile even where the dispersion is estimated: the
#'   profile bounds of a Gaussian `glm` are those of [confint.default()],
#'   not the t bounds of its Wald ones.
#' * `nls` fits: [confint()], `confint(fit, level = level)`, which profiles
#'   the residual sum of squares and takes Student's t on the residual
#'   degrees of freedom (MASS's method before R 4.4, as for `glm`).
#' * `lm` fits: the t bounds of [confint()], which are the Wald ones above.
#'   The profile t of a normal linear model (the function that `nls`
#'   profiles) is linear in each coefficient, so its profile bounds are
#'   exactly the t bounds; only `"CI Method"` differs from `ci = "Wald"`. An
#'   `lm` without residual degrees of freedom (MASS's `rlm()`) has no
#'   profile: an error.
#' * lme4's fits: `confint(fit, parm = "beta_", method = "profile", level =
#'   level)`. Its sigma row has no bounds here, as with Wald:
#'   [quillotRandom()] with `ci = "profile"` gives the profile bounds of
#'   sigma and of the random effects' SDs and correlations.
#'
#' The residual SD of an `lm` and an `nls` keeps its exact chi-square
#' bounds. nlme's fits (`gls`, `lme`, `nlme`) and those of the default
#' method have no profile in their packages: `ci = "profile"` is an error
#' that points to [quillotBoot()], the bootstrap.
#'
#' Profiling refits the model many times, on every call (a profile is not
#' kept between calls): measured here, about 15 ms for a Poisson `glm` of
#' six coefficients or an `nls` of three, 0.15 s for the fixed effects of
#' `lmer(Reaction ~ Days + (Days | Subject), sleepstudy)` and 2.5 s for
#' those of the binomial `glmer()` of lme4's `cbpp` example. So the default
#' is `"Wald"`. The progress messages of [confint()] ("Waiting for profiling
#' to be done...") are not shown; each distinct warning it gives is given
#' once, with the call of `quillotTable()`; its error is an error of
#' `quillotTable()` that names `fit` and gives the package's message, as
#' when lme4 cannot profile an `nlmer` fit or a `glmer` whose family has a
#' dispersion.
#'
#' @section Random effects and the coefficients they describe:
#' A random effect goes on a fixed effect's row only where both are the same
#' coefficient. Names alone do not say so: with
#' `lmer(Reaction ~ period + (0 + period | Subject))`, the random effect
#' `periodlate` is the subjects' deviation in the late period's level, while
#' the fixed effect `periodlate` is the contrast between the periods. So the
#' random effects are written in the fixed effects' coding: where the random
#' effects' columns of the design, \eqn{Z}, are combinations of the fixed
#' effects' columns, \eqn{X}, \eqn{Z = X A}, the random effects \eqn{b}
#' move the fixed coefficients by \eqn{A b}, and each fixed coefficient's
#' \eqn{\omega}{omega} is the square root of the diagonal of
#' \eqn{A V A^T}{A V A'}, with \eqn{V} the random effects' covariance matrix
#' (`VarCorr()`); its \eqn{\eta}{eta} are the groups' \eqn{A b}. Where both
#' use the same coding, this is the random effect of the same name. In the
#' example above, the intercept gets the SD of the early level (27.4) and
#' `periodlate` that of the difference between the levels (31.2). In nlme's
#' nonlinear fits, a parameter's random effects act only through that
#' parameter, so `random = lCl ~ 1` next to `fixed = lCl ~ Wt` goes on
#' `lCl.(Intercept)`.
#'
#' A random effect whose column is no combination of the fixed effects' (a
#' random slope on `Days` without a fixed one) describes no fixed effect
#' and has a row of its own after them, named `"<random effect> | <group>"`
#' (`"Days | Subject"`): its `"BSV(SD)"` and `"Shrink(SD)%"` are filled,
#' every other figure is `NA`. So does every random effect of an `lme` fit
#' that keeps no data, whose design cannot be had: one made with
#' `keep.data = FALSE`, or without a `data` argument (its variables taken
#' from the workspace). Any other design is rebuilt from the fit (the data
#' an `lme` keeps and the formulas of its random effects, one per block of a
#' `pdBlocked()` matrix; lme4's model frame), and a design that cannot be
#' rebuilt, as when a variable is gone from the data the fit keeps, is an
#' error that says why, never rows of their own. Whatever the class of the
#' random effects' matrix (`pdSymm()`, `pdLogChol()`, `pdDiag()`,
#' `pdIdent()`, `pdCompSymm()`, `pdBlocked()`), the rows are those of the
#' same random effects without it. The map \eqn{A} depends on the distinct
#' rows of the two designs only, and is found on them, each weighted by how
#' often it occurs. lme4 does not record the contrasts of its random
#' effects' factors: they are coded with `options("contrasts")` as it is
#' when the table is built, so keep it as it was for the fit.
#'
#' The shrinkage is `NA` where the fit is singular in that random effect:
#' where \eqn{\omega}{omega} is below \eqn{10^{-4}}{1e-4} times the residual
#' SD (absolute \eqn{10^{-4}}{1e-4} for fits without one, such as a binomial
#' `glmer`), the tolerance of lme4's `isSingular()` on the same scale. There
#' every \eqn{\eta}{eta} is 0 or next to it, and the ratio is noise.
#'
#' @section The residual error:
#' After the fixed effects and the random effects, a row for each parameter
#' of the residual error that the fit estimates, named as its package names
#' it. Their `"Back-transformed"` is their estimate (no transform applies);
#' their BSV and shrinkage are `NA`.
#' * `lm` and `nls` fits: `"sigma"`, the residual SD, with its exact bounds
#'   from the chi-square distribution on the residual degrees of freedom
#'   \eqn{d}, \eqn{s \sqrt{d / \chi^2_{d}}}{s * sqrt(d / qchisq(p, d))}, and
#'   its large-sample SE \eqn{s / \sqrt{2 d}}{s / sqrt(2 d)}. An `lm` without
#'   residual degrees of freedom (MASS's `rlm()`) gives its scale estimate
#'   alone.
#' * nlme's `gls`, `lme` and `nlme` fits: the correlation structure's and
#'   the variance function's parameters (`"Phi"`, `"power"`, ...), then
#'   `"sigma"`, as `nlme::intervals(fit, which = "var-cov")` names them and
#'   with its bounds; the SE is the delta method's from the fit's
#'   approximate covariance matrix (`fit$apVar`), on the scale of the
#'   estimate. Both are `NA` where nlme could not compute that matrix (it
#'   then stores a message instead, as when it is not positive definite).
#' * lme4's `lmerMod` and `nlmerMod` fits: `"sigma"`, its estimate alone:
#'   lme4's Wald intervals give no bounds for it.
#' * `glm` fits (whose dispersion is no residual SD), `glmerMod` fits and
#'   the default method: none.
#'
#' Row names are distinct: a random effect's or the residual error's row
#' whose name an earlier row has already takes the suffix that
#' [make.unique()] gives (an `nls` parameter named `sigma` keeps its name,
#' the residual SD's row is `"sigma.1"`). `labels` may name any row.
#'
#' @section The quantile q:
#' \eqn{q} is the quantile of level \eqn{(1 + level) / 2} of the
#' distribution that the fit's own summary uses for its tests:
#' * `lm` and `nls` fits, nlme's `gls`: Student's t with the residual degrees
#'   of freedom (for `gls`, the number of observations less the number of
#'   coefficients). Untransformed, the bounds are those of [confint()] for
#'   `lm` and of `nlme::intervals(fit, which = "coef")` for `gls`. For
#'   `nls`, neither [confint()] (which profiles) nor [confint.default()]
#'   (which takes the normal) gives these t-Wald bounds.
#' * nlme's `lme` and `nlme` fits: Student's t with each fixed effect's own
#'   degrees of freedom, the `DF` column of the fixed-effects table
#'   (`fit$fixDF$X`); the bounds are those of
#'   `nlme::intervals(fit, which = "fixed")`.
#' * `glm` fits: the standard normal where the dispersion is fixed (the
#'   binomial and Poisson families, MASS's negative binomial), so the bounds
#'   are those of [confint.default()]; Student's t with the residual degrees
#'   of freedom where [summary.glm()] estimates the dispersion and uses t
#'   (the Gaussian, Gamma, inverse Gaussian and quasi families), so that a
#'   Gaussian `glm` gives the bounds of the same model fitted with [lm()].
#' * An `lm` without residual degrees of freedom, such as MASS's `rlm()`
#'   (whose `df.residual` is `NA`, which makes its [confint()] `NA` too):
#'   the standard normal; the bounds are those of [confint.default()].
#' * lme4's fits and any other fit: the standard normal; for lme4, the bounds
#'   are those of `confint(fit, parm = "beta_", method = "Wald")`.
#'
#' @section Grouping factors:
#' Variability and shrinkage are reported for one grouping factor. With more
#' than one, `group` names the one reported; by default it is the outermost,
#' the one in which the others are nested, in nlme and lme4 alike: with
#' occasions nested in subjects,
#' `lmer(Reaction ~ Days + (1 | Subject/Occ), data)` reports `"Subject"`,
#' the variability between subjects, though lme4 lists `"Occ:Subject"`
#' first (it lists its factors by their number of levels, most first); the
#' occasions' SD, the variability between occasions, is in
#' [quillotRandom()]. nlme lists the outermost level first, and its default
#' is that one. The outermost is not always the subjects: where subjects
#' are nested in a study or a sex factor,
#' `lme(distance ~ age, Orthodont, random = ~ 1 | Sex/Subject)` and
#' `lmer(distance ~ age + (1 | Sex/Subject), Orthodont)` report `"Sex"`, the
#' variability between the sexes; give `group = "Subject"` (nlme) or
#' `group = "Subject:Sex"` (lme4) for the subjects. For lme4's factors, one
#' is nested in another where each of its levels occurs with one level of
#' the other; the default is the first that lme4 lists of the factors
#' nested in no other, so for crossed factors (`(1 | plate) + (1 |
#' sample)`), each nested in none, it is the first that lme4 lists. In lme4,
#' the terms of one factor written apart (`(1 | Subject) + (0 + Days |
#' Subject)`) are all that factor's. [quillotRandom()] lists every grouping
#' factor's random effects with their correlations.
#'
#' @section A list of fits:
#' Given a named list of fits, `quillotTable()` builds each fit's table as
#' it would alone (through its own method, so that any class with a
#' `quillotTable()` method may be in the list) and stacks them into one
#' table with automatic row names: a character column `"Model"`, the list's
#' names, and a character column `"Name"`, the row's name in that fit's own
#' table, come first, then the twelve columns above. `"Model"` and `"Name"`
#' together are the key of a row, so that the tables appended to one
#' database table fit by fit, `quillotTable(list(run12 = fit))` each time
#' with `row.names = FALSE`, read back and normalised with
#' [quillotParFixedDf()], equal the table of the list. `"Estimate"` and
#' `"SE"` are named by the automatic row names, as [quillotParFixedDf()]
#' names them.
#'
#' `transform`, `level`, `labels` and `group` apply to every fit. A
#' parameter that `transform` names, or a row that `labels` names, that a
#' fit does not have is skipped for that fit; one that no fit has is an
#' error (a typo), raised once the tables are built. The names of the list
#' must be distinct and not empty; an element that is not a fit is an error
#' that names it (`` `fit[["run2"]]` ``), before any table is built, and
#' the errors and warnings of one fit's table start with its name.
#'
#' @section Warnings and edge cases:
#' * A rank-deficient `lm` or `glm` fit, whose [coef()] is `NA` for an
#'   aliased coefficient, keeps that row, as [coef()] and [confint()] do:
#'   every figure of it is `NA` (its SE too, whatever `vcov()` holds), and
#'   its transform is not called.
#' * Transform functions are called with a numeric vector (the estimates,
#'   the bounds and the two points of the central difference of the
#'   parameters they apply to) and must return a numeric vector of the same
#'   length, as [exp()] does. A transform that fails is an error that names
#'   the parameters it was applied to; what it warns is one warning that
#'   names them and the values it left `NaN`. A transform that gives no
#'   finite number for an estimate is an error; bounds may be infinite
#'   (`exp()` of a large bound).
#' * Where the back-transformed value lies outside its own bounds (a
#'   transform that is not monotone between them, or has a pole there), a
#'   warning names the parameters.
#' * A negative variance in `vcov()` gives a `NaN` SE and bounds, and a
#'   fixed effect with 0 degrees of freedom `NaN` bounds, each with a
#'   warning that says which parameters.
#' * Arguments that no parameter of `quillotTable()` takes are an error, as
#'   for any R function: a misspelt `levels = 0.9` is not silently ignored.
#'
#' @section Errors:
#' Every argument is checked before anything is built, and the error names
#' what was given and what is needed: a `fit` that is a data frame (whose
#' normaliser is [quillotParFixedDf()]), a vector (a `table()` too), a
#' matrix such as `coef(summary(fit))`, a list of fits without names or
#' with an element that is no fit (see A list of fits) or `NULL`; an object
#' of a fit's class that lacks the components its fits have (a classed
#' empty list, say), naming them; a fit without [vcov()]; a
#' `level` that is not a single number strictly between 0 and 1; a
#' `transform` that is not a function or a named list of functions; `labels`
#' that are not a named character vector; a `transform` that names
#' parameters the fit does not have, or `labels` rows the table does not
#' have; a transform that gives no finite number for an estimate or not one
#' number for each value; a `group` that is not a grouping factor of the fit;
#' a `ci` that is not `"Wald"` or `"profile"`, or `"profile"` for a fit
#' without a profile (see Profile bounds).
#'
#' @param fit A fitted model: an `lm`, `glm` or `nls` fit; nlme's `gls`,
#'   `lme` or `nlme`; lme4's `lmerMod`, `glmerMod` or `nlmerMod`; or any fit
#'   that has [coef()] and [vcov()] methods (the default method), S3 or,
#'   for an S4 fit such as stats4's `mle()`, S4 methods of stats4's generics;
#'   or a named list of fits (see A list of fits).
#' @param transform How estimates and bounds are back-transformed: `NULL`
#'   (the default) for none; one function for every fixed effect (`exp`,
#'   say); or a list of functions named by fixed effect, the others
#'   untransformed. The residual error's rows are never transformed. Give
#'   `exp` itself for a log-normal parameter: only then is its
#'   `"BSV(CV%)"` filled (`function(x) exp(x)` gives the same values but is
#'   not known to be `exp`).
#' @param level The confidence level of the bounds: a single number strictly
#'   between 0 and 1.
#' @param ci The kind of the fixed effects' bounds: `"Wald"` (the default)
#'   or `"profile"`, the profile-likelihood bounds of the fit's package
#'   (see Profile bounds). As [match.arg()] reads it: an abbreviation
#'   (`"prof"`) is taken.
#' @param labels `NULL`, or a character vector named by row: the
#'   `"Parameter"` column shows `labels[[name]]` for the rows named (fixed
#'   effects, random effects' rows, `"sigma"`, ...) and the name for the
#'   others.
#' @param group `NULL`, or the name of the grouping factor whose random
#'   effects give the variability and the shrinkage (see Grouping factors).
#' @param ... Not used; anything passed here is an error.
#' @return A new data frame with the columns `"Parameter"`, `"Estimate"`,
#'   `"SE"`, `"%RSE"`, `"Back-transformed"`, `"CI Lower"`, `"CI Upper"`,
#'   `"BSV(CV%)"`, `"BSV(SD)"`, `"Shrink(SD)%"`, `"CI Level"` and
#'   `"CI Method"`; one row per
#'   fixed effect, in the fit's order, named as the fit names them ([coef()],
#'   `fixef()`); then the random effects that describe no fixed effect; then
#'   the residual error's parameters. For a list of fits, the columns
#'   `"Model"` and `"Name"` and then these, with automatic row names.
#' @seealso [quillotModel()], each fit's likelihood, information criteria
#'   and convergence; [quillotRandom()], the random effects' SDs and correlations for
#'   every grouping factor; [quillotFormat()], the table as text for a
#'   report; [quillotParFixedDf()], which normalises a parameter table that
#'   comes from elsewhere (a CSV file or a database table read back);
#'   `vignette("quillot")`, from fits to a report.
#' @export
#' @examples
#' # lm, glm, nls: the last row is the residual SD
#' quillotTable(lm(dist ~ speed, cars))
#' quillotTable(glm(count ~ spray, poisson, InsectSprays), transform = exp)
#' fit <- nls(density ~ SSlogis(log(conc), Asym, xmid, scal),
#'   DNase[DNase$Run == 1, ])
#' quillotTable(fit, labels = c(xmid = "log EC50", sigma = "Residual SD"))
#'
#' # nlme: gls, lme, nlme
#' library(nlme)
#' quillotTable(gls(follicles ~ sin(2 * pi * Time), Ovary,
#'   correlation = corAR1(form = ~ 1 | Mare)))
#' quillotTable(lme(distance ~ age, Orthodont, random = ~ 1 | Subject))
#' fit <- nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
#'   fixed = lKe + lKa + lCl ~ 1, random = pdDiag(lKa + lCl ~ 1),
#'   start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
#' # The parameters are logs: "Estimate", "SE" and "BSV(SD)" are on the log
#' # scale; "Back-transformed" and the bounds are Ke, Ka and Cl themselves,
#' # "%RSE" and "BSV(CV%)" theirs. The labels name what the rows estimate.
#' quillotTable(fit, transform = exp,
#'   labels = c(lKe = "log Ke", lKa = "log Ka", lCl = "log Cl"))
#'
#' # lme4: a random slope without a fixed one has a row of its own
#' if (requireNamespace("lme4", quietly = TRUE)) {
#'   fit <- lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy)
#'   print(quillotTable(fit))
#'   fit <- lme4::lmer(Reaction ~ 1 + (Days | Subject), lme4::sleepstudy)
#'   print(quillotTable(fit))
#' }
#'
#' # The tables of several fits, stacked, keyed by "Model" and "Name"
#' fits <- list(linear = lm(dist ~ speed, cars),
#'   quadratic = lm(dist ~ speed + I(speed^2), cars))
#' quillotTable(fits, labels = c("I(speed^2)" = "speed squared"))
quillotTable <- function(fit, transform = NULL, level = 0.95,
                         ci = c("Wald", "profile"), labels = NULL,
                         group = NULL, ...) {
  fits <- is_fit_list(fit)
  problem <- if (fits) fit_list_problem(fit, fit_problem) else fit_problem(fit)
  if (is.null(problem)) problem <- level_problem(level)
  if (is.null(problem)) problem <- ci_problem(ci)
  if (is.null(problem)) problem <- transform_problem(transform)
  if (is.null(problem)) problem <- labels_problem(labels)
  if (is.null(problem)) problem <- group_problem(group)
  if (!is.null(problem)) stop(problem)
  if (fits) {
    return(stacked_table(fit, transform, level, ci, labels, group,
      sys.call(), ...))
  }
  UseMethod("quillotTable")
}

#' @export
quillotTable.default <- function(fit, transform = NULL, level = 0.95,
                                 ci = c("Wald", "profile"), labels = NULL,
                                 group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
  check_components(fit, call)
  if (ci_choice(ci) == "profile") no_profile(fit, call, profiled_fits)
  # S4 fits (stats4's mle(), say) have their coef() and vcov() as methods of
  # stats4's generics, which stats::coef() does not reach; those generics
  # fall back to stats' for anything else.
  coef <- stats::coef
  vcov <- stats::vcov
  if (isS4(fit) && requireNamespace("stats4", quietly = TRUE)) {
    coef <- stats4::coef
    vcov <- stats4::vcov
  }
  est <- tryCatch(coef(fit), error = function(e) {
    fail(call, sprintf("`fit` (class %s) has no usable coef(): %s",
      class_text(fit), conditionMessage(e)))
  })
  if (!is.numeric(est) || !is.null(dim(est)) || length(est) == 0L) {
    fail(call, sprintf(
      "coef() of `fit` (class %s) gives %s, not a numeric vector of estimates.",
      class_text(fit), describe(est)))
  }
  if (is.null(names(est)) || anyNA(names(est)) || !all(nzchar(names(est))) ||
      anyDuplicated(names(est))) {
    fail(call, sprintf(
      "coef() of `fit` (class %s) gives estimates without distinct names.",
      class_text(fit)))
  }
  # vcov() may cover parameters that coef() leaves out (polr's cut-points),
  # or list them in another order: where it names its rows and columns,
  # those of the estimates are taken by name, and an estimate that it does
  # not name is an error rather than a row read by position.
  estimates_vcov <- function() {
    v <- tryCatch(vcov(fit), error = function(e) {
      fail(call, sprintf("`fit` (class %s) has no usable vcov(): %s",
        class_text(fit), conditionMessage(e)))
    })
    dn <- dimnames(v)
    if (length(dn) == 2L && (!is.null(dn[[1L]]) || !is.null(dn[[2L]]))) {
      missing <- names(est)[!names(est) %in% dn[[1L]] |
        !names(est) %in% dn[[2L]]]
      if (length(missing)) {
        fail(call, sprintf(
          "vcov() of `fit` (class %s) names its rows and columns, but not %s of coef(); its names are %s.",
          class_text(fit), name_list(missing),
          name_list(unique(c(dn[[1L]], dn[[2L]])))))
      }
      v <- v[names(est), names(est), drop = FALSE]
    }
    v
  }
  fixed_table(fit, est, estimates_vcov(), Inf, transform, level, labels, group,
    call)
}
