#' Build the fixed-effect parameter table of a fit
#'
#' `quillotTable()` turns a fitted model into its fixed-effect parameter
#' table: one row per fixed effect, with its estimate, standard error,
#' relative standard error, back-transformed value and Wald confidence
#' bounds, and for mixed-effects fits the variability between subjects and
#' the shrinkage. The table is new (the fit is never changed) and already
#' normalised by [quillotParFixedDf()]: its class is exactly `"data.frame"`,
#' every known column is double, and `"Estimate"` and `"SE"` are named by
#' parameter. It stores and reads back like any other data frame.
#'
#' @section The columns:
#' One row per fixed effect, in the fit's order, with the fixed effects'
#' names as the fit gives them ([coef()], `fixef()`) as row names. For a
#' parameter with estimate \eqn{b}, transform \eqn{f} and quantile \eqn{q}
#' (below):
#' * `"Parameter"`: the name, or `labels[[name]]` where `labels` gives one.
#' * `"Estimate"`: \eqn{b}.
#' * `"SE"`: the square root of the diagonal element of the fit's covariance
#'   matrix of the fixed effects, `vcov(fit)`; the default method takes its
#'   rows and columns by the names of [coef()] where it has them, so that a
#'   `vcov()` that also covers other parameters (the cut-points of MASS's
#'   `polr()`) or lists them in another order is read right. (For nlme fits
#'   by maximum likelihood, `summary()` scales its standard errors by
#'   \eqn{\sqrt{N / (N - p)}}{sqrt(N / (N - p))}, with \eqn{N} observations
#'   and \eqn{p} fixed effects; `vcov()` and `nlme::intervals()` do not, nor
#'   does this table. `summary(fit, adjustSigma = FALSE)` gives the same.)
#' * `"%RSE"`: `100 * SE / abs(Estimate)`; `NA` where the estimate is 0.
#' * `"Back-transformed"`: \eqn{f(b)}.
#' * `"CI Lower"`, `"CI Upper"`: \eqn{f(b - q \cdot SE)}{f(b - q * SE)} and
#'   \eqn{f(b + q \cdot SE)}{f(b + q * SE)}, the Wald bounds at `level`,
#'   taken in the order that makes `"CI Lower" <= "CI Upper"` (so swapped
#'   where \eqn{f} decreases).
#'
#' Mixed-effects fits (nlme's `lme` and `nlme`, lme4's `lmerMod`, `glmerMod`
#' and `nlmerMod`) add two columns. A fixed effect has a random effect when
#' the grouping factor reported (see `group`) has a random effect of the same
#' name: nlme names its random effects after the parameters, lme4 after the
#' terms (`"(Intercept)"`, `"Days"`). With \eqn{\omega}{omega} that random
#' effect's estimated standard deviation (as [nlme::VarCorr()] or
#' `lme4::VarCorr()` reports it, read from the fit's numbers rather than from
#' the printed strings):
#' * the variability between subjects: for a log-normal parameter, one whose
#'   transform is `exp` (`identical(f, exp)`), the coefficient of variation
#'   in percent, \eqn{100 \sqrt{\exp(\omega^2) - 1}}{100 * sqrt(exp(omega^2) - 1)};
#'   for any other parameter, the standard deviation \eqn{\omega}{omega}
#'   itself. The column is named `"BSV(CV%)"` when every parameter with a
#'   random effect is log-normal, `"BSV(SD)"` when none is (or no parameter
#'   has a random effect), and `"BSV(CV% or SD)"` when some are;
#' * `"Shrink(SD)%"`: \eqn{100 (1 - sd(\eta) / \omega)}{100 * (1 - sd(eta) / omega)},
#'   with \eqn{\eta}{eta} the subjects' estimates of that random effect
#'   (`ranef()`) and \eqn{sd} their standard deviation as [sd()] computes
#'   it (denominator \eqn{n - 1}); `NA`
#'   where \eqn{\omega}{omega} is 0, as a singular fit gives, since every
#'   \eqn{\eta}{eta} is then 0 too.
#'
#' Both are `NA` for a fixed effect without a random effect. A fit without
#' random effects has neither column.
#'
#' @section The quantile q:
#' \eqn{q} is the quantile of level \eqn{(1 + level) / 2} of the
#' distribution that the fit's own summary uses for its tests:
#' * `lm` and `nls` fits, nlme's `gls`: Student's t with the residual degrees
#'   of freedom (for `gls`, the number of observations less the number of
#'   coefficients). Untransformed, the bounds are those of [confint()] for
#'   `lm` and of `nlme::intervals(fit, which = "coef")` for `gls`.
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
#'   the standard normal, as for any other fit; the bounds are those of
#'   [confint.default()].
#' * lme4's fits and any other fit: the standard normal; for lme4, the bounds
#'   are those of `confint(fit, parm = "beta_", method = "Wald")`.
#'
#' @section Grouping factors:
#' Variability and shrinkage are reported for one grouping factor. With more
#' than one (`random = ~ 1 | Sex/Subject` in nlme, `(1 | herd) + (1 |
#' obs)` in lme4), `group` names the one reported; by default it is the first
#' that the fit lists, as `VarCorr()` and `ranef()` list them: for nlme, the
#' outermost level; for lme4, the factor with the most levels. In lme4, the
#' terms of one factor written apart (`(1 | Subject) + (0 + Days |
#' Subject)`) are all that factor's.
#'
#' @section Edge cases:
#' * A fit with one fixed effect gives a table of one row.
#' * A rank-deficient `lm` or `glm` fit, whose [coef()] is `NA` for an
#'   aliased coefficient, keeps that row, as [coef()] and [confint()] do:
#'   every figure of it is `NA`, and its transform is not called.
#' * Transform functions are called with a numeric vector (the estimates
#'   and bounds of the parameters they apply to) and must return a numeric
#'   vector of the same length, as [exp()] does. A decreasing transform
#'   swaps the bounds; one that is not monotone gives, for each parameter,
#'   the smaller and the larger of the two transformed bounds. A transform
#'   that gives a non-finite value for an estimate is an error; bounds may
#'   be infinite (`exp()` of a large bound).
#' * Arguments that no parameter of `quillotTable()` takes are an error, as
#'   for any R function: a misspelt `levels = 0.9` is not silently ignored.
#'
#' @section Errors:
#' Every argument is checked before anything is built, and the error names
#' what was given and what is needed: a `fit` that is a data frame (whose
#' normaliser is [quillotParFixedDf()]), a vector, a matrix such as
#' `coef(summary(fit))`, a list (of fits, say: use `lapply(fits,
#' quillotTable)`) or `NULL`; a fit without [vcov()]; a `level` that is not
#' a single number strictly between 0 and 1; a `transform` that is not a
#' function or a named list of functions; `labels` that are not a named
#' character vector; a `transform` or `labels` that names parameters the fit
#' does not have; a transform that gives no finite number for an estimate or
#' not one number for each value; a `group` that is not a grouping factor of
#' the fit.
#'
#' @param fit A fitted model: an `lm`, `glm` or `nls` fit; nlme's `gls`,
#'   `lme` or `nlme`; lme4's `lmerMod`, `glmerMod` or `nlmerMod`; or any fit
#'   that has [coef()] and [vcov()] methods (the default method), S3 or,
#'   for an S4 fit such as stats4's `mle()`, S4 methods of stats4's generics.
#' @param transform How estimates and bounds are back-transformed: `NULL`
#'   (the default) for none; one function for every parameter (`exp`, say);
#'   or a list of functions named by parameter, the others untransformed.
#' @param level The confidence level of the bounds: a single number strictly
#'   between 0 and 1.
#' @param labels `NULL`, or a character vector named by parameter: the
#'   `"Parameter"` column shows `labels[[name]]` for the parameters named and
#'   the name for the others.
#' @param group `NULL`, or the name of the grouping factor whose random
#'   effects give the variability and the shrinkage (see Grouping factors).
#' @param ... Not used; anything passed here is an error.
#' @return A new data frame, one row per fixed effect, with columns
#'   `"Parameter"`, `"Estimate"`, `"SE"`, `"%RSE"`, `"Back-transformed"`,
#'   `"CI Lower"`, `"CI Upper"` and, for mixed-effects fits, the variability
#'   column and `"Shrink(SD)%"`.
#' @seealso [quillotParFixedDf()], which normalises a parameter table that
#'   comes from elsewhere (a modelling package's own table, a CSV file or a
#'   database table read back); `vignette("quillot")`, which builds, stores
#'   and reads back the tables of nlme and lme4 fits.
#' @export
#' @examples
#' # lm, glm, nls
#' quillotTable(lm(dist ~ speed, cars))
#' quillotTable(glm(count ~ spray, poisson, InsectSprays), transform = exp)
#' fit <- nls(density ~ SSlogis(log(conc), Asym, xmid, scal),
#'   DNase[DNase$Run == 1, ])
#' quillotTable(fit, labels = c(xmid = "log EC50"))
#'
#' # nlme: gls, lme, nlme
#' library(nlme)
#' quillotTable(gls(follicles ~ sin(2 * pi * Time), Ovary))
#' quillotTable(lme(distance ~ age, Orthodont, random = ~ 1 | Subject))
#' fit <- nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
#'   fixed = lKe + lKa + lCl ~ 1, random = pdDiag(lKa + lCl ~ 1),
#'   start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
#' quillotTable(fit, transform = exp,
#'   labels = c(lKe = "Ke", lKa = "Ka", lCl = "Cl"))
#'
#' # lme4
#' if (requireNamespace("lme4", quietly = TRUE)) {
#'   fit <- lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy)
#'   print(quillotTable(fit))
#' }
quillotTable <- function(fit, transform = NULL, level = 0.95, labels = NULL,
                         group = NULL, ...) {
  problem <- fit_problem(fit)
  if (is.null(problem)) problem <- level_problem(level)
  if (is.null(problem)) problem <- transform_problem(transform)
  if (is.null(problem)) problem <- labels_problem(labels)
  if (is.null(problem)) problem <- group_problem(group)
  if (!is.null(problem)) stop(problem)
  UseMethod("quillotTable")
}

#' @export
quillotTable.default <- function(fit, transform = NULL, level = 0.95,
                                 labels = NULL, group = NULL, ...) {
  call <- generic_call()
  check_dots(call, ...)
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

# The table of a fit without random effects, from its estimates, their
# covariance matrix and the degrees of freedom of the quantile (Inf for the
# normal), and the rows of its residual error (NULL for none). R's arguments
# are lazy: `v`, `df` and `residual` are read only once the parameters that
# `transform` names, and `group`, are checked.
fixed_table <- function(fit, est, v, df, transform, level, labels, group,
                        call, residual = NULL) {
  check_names(names(est), transform, labels, call)
  check_group(group, character(), fit, call)
  se <- sqrt_variances(diag_of(v, length(est), fit, call), names(est), fit,
    call)
  parameter_table(est, se, df, transform, level, labels, call,
    residual = residual)
}

# Standard errors from the variances, where a negative variance (a fit at a
# boundary, a covariance matrix that is not positive definite) gives NaN
# with a warning that says whose, not R's bare "NaNs produced".
sqrt_variances <- function(var, params, fit, call) {
  neg <- !is.na(var) & var < 0
  if (any(neg)) {
    warning(simpleWarning(sprintf(
      "vcov() of `fit` (class %s) gives a negative variance for %s: %s SE and bounds are NaN.",
      class_text(fit), name_list(params[neg]),
      if (sum(neg) == 1L) "its" else "their"), call))
    var[neg] <- NaN
  }
  sqrt(var)
}

# The residual SD of a fit with normal errors and `df` residual degrees of
# freedom: its exact bounds from the chi-square distribution of
# df * s^2 / sigma^2, and its large-sample SE, s / sqrt(2 df), the delta
# method's on Var(s^2) = 2 sigma^4 / df. Without residual degrees of freedom,
# the estimate alone.
sigma_row <- function(s, df, level) {
  se <- lower <- upper <- NA_real_
  if (is.numeric(df) && length(df) == 1L && !is.na(df) && df > 0 &&
      is.finite(s)) {
    a <- (1 - level) / 2
    lower <- s * sqrt(df / stats::qchisq(1 - a, df))
    upper <- s * sqrt(df / stats::qchisq(a, df))
    se <- s / sqrt(2 * df)
  }
  list(name = "sigma", estimate = s, se = se, lower = lower, upper = upper)
}

# ---- shared assembly ---------------------------------------------------------

# The columns of every table, in their order, whatever the fit.
table_columns <- c("Parameter", "Estimate", "SE", "%RSE", "Back-transformed",
  "CI Lower", "CI Upper", "BSV(CV%)", "BSV(SD)", "Shrink(SD)%", "CI Level")

# The step of the central difference that gives a transform's slope for the
# %RSE of a back-transformed value, relative to the estimate's magnitude
# (absolute below 1): about the cube root of the machine epsilon, where the
# difference's truncation and rounding errors balance.
rse_step <- 6e-6

# Every method ends here, with the fit's numbers in hand and the names that
# `transform` gives checked. `df` is Inf for the normal quantile, else the t
# degrees of freedom (one for all, or one per parameter). `random` (from
# random_on_fixed()) is NULL for a fit without random effects; `residual` is
# NULL or a list of the residual error's parameters: name, estimate, se,
# lower and upper.
parameter_table <- function(est, se, df, transform, level, labels, call,
                            random = NULL, residual = NULL) {
  params <- names(est)
  n <- length(est)
  own <- if (is.null(random)) list(name = character()) else random$own
  if (is.null(residual)) {
    residual <- list(name = character(), estimate = numeric(), se = numeric(),
      lower = numeric(), upper = numeric())
  }
  # A row of the random effects or of the residual error whose name an
  # earlier row has already (an nls parameter called sigma) takes the
  # suffix that make.unique() gives: "sigma.1".
  rows <- make.unique(c(params, own$name, residual$name))
  check_labels(labels, rows, call)

  # An aliased coefficient has no estimate; whatever its variance says
  # (coxph keeps 0 there), it has no standard error either.
  se[is.na(est)] <- NA_real_
  funs <- transform_functions(transform, params)
  q <- rep_len(quantile_of(level, df, params, call), n)
  back <- rse <- lower <- upper <- rep(NA_real_, n)
  ok <- !is.na(est)
  rse[ok] <- 100 * se[ok] / abs(est[ok])

  # Each distinct function is called once, on the estimates, the bounds and
  # the two points of the central difference of the parameters it applies
  # to, as a vectorised exp() expects.
  todo <- ok
  while (any(todo)) {
    f <- funs[[which(todo)[1L]]]
    at <- which(todo & vapply(funs, identical, NA, f))
    todo[at] <- FALSE
    b <- unname(est[at])
    lo <- b - q[at] * se[at]
    hi <- b + q[at] * se[at]
    if (identical(f, identity)) {
      back[at] <- b
      lower[at] <- lo
      upper[at] <- hi
      next
    }
    h <- rse_step * pmax(1, abs(b))
    k <- length(at)
    out <- call_transform(f, c(b, lo, hi, b - h, b + h), params[at], call)
    part <- function(j) out[(j - 1L) * k + seq_len(k)]
    bad <- !is.finite(part(1L))
    if (any(bad)) {
      fail(call, sprintf(
        "transform gives no finite number for the estimate of %s (%s)%s.",
        name_list(params[at][bad]),
        paste(format(b[bad]), "gives", format(part(1L)[bad]), collapse = ", "),
        paste0(if (length(attr(out, "warned"))) ": ",
          paste(attr(out, "warned"), collapse = "; "))))
    }
    transform_warning(out, params[at], call)
    back[at] <- part(1L)
    # Each bound on its own: where f has no value at one bound, the other
    # keeps its own; they are put in order only where both are numbers.
    lo <- part(2L)
    hi <- part(3L)
    swap <- !is.na(lo) & !is.na(hi) & lo > hi
    lower[at] <- ifelse(swap, hi, lo)
    upper[at] <- ifelse(swap, lo, hi)
    # The delta method: the SE of f(b) is |f'(b)| SE, and exp' = exp.
    slope <- if (identical(f, exp)) back[at] else (part(5L) - part(4L)) / (2 * h)
    rse[at] <- 100 * abs(slope) * se[at] / abs(back[at])
  }
  rse[!is.finite(rse)] <- NA_real_
  outside_bounds(params, back, lower, upper, call)

  omega <- shrink <- rep(NA_real_, n)
  if (!is.null(random)) {
    omega <- random$omega
    shrink <- random$shrink
  }
  lognormal <- vapply(funs, identical, NA, exp)
  cv <- rep(NA_real_, n)
  cv[lognormal] <- 100 * sqrt(exp(omega[lognormal]^2) - 1)

  m <- length(own$name)
  r <- length(residual$name)
  none <- rep(NA_real_, m + r)
  res_rse <- 100 * residual$se / abs(residual$estimate)
  res_rse[!is.finite(res_rse)] <- NA_real_
  parameter <- rows
  if (length(labels)) parameter[match(names(labels), rows)] <- unname(labels)
  columns <- list(
    Parameter = parameter,
    Estimate = c(unname(est), none),
    SE = c(unname(se), rep(NA_real_, m), residual$se),
    "%RSE" = c(rse, rep(NA_real_, m), res_rse),
    "Back-transformed" = c(back, rep(NA_real_, m), residual$estimate),
    "CI Lower" = c(lower, rep(NA_real_, m), residual$lower),
    "CI Upper" = c(upper, rep(NA_real_, m), residual$upper),
    "BSV(CV%)" = c(cv, none),
    "BSV(SD)" = c(omega, own$omega, rep(NA_real_, r)),
    "Shrink(SD)%" = c(shrink, own$shrink, rep(NA_real_, r)),
    "CI Level" = rep(level, n + m + r)
  )
  columns$Estimate[n + m + seq_len(r)] <- residual$estimate
  table <- structure(columns, row.names = rows, class = "data.frame")
  quillotParFixedDf(table)
  table
}

# The quantile of the bounds: the normal where `df` is infinite, else
# Student's t with `df`, which has none for 0 degrees of freedom; R's own
# warning would not say whose bounds it leaves NaN.
quantile_of <- function(level, df, params, call) {
  p <- (1 + level) / 2
  if (all(is.infinite(df))) return(stats::qnorm(p))
  q <- suppressWarnings(stats::qt(p, df))
  bad <- rep_len(is.nan(q), length(params))
  if (any(bad)) {
    warning(simpleWarning(sprintf(
      "Student's t has no quantile for %s, with %s degrees of freedom: %s bounds are NaN.",
      name_list(params[bad]), paste(unique(rep_len(df, length(params))[bad]),
        collapse = ", "), if (sum(bad) == 1L) "its" else "their"), call))
  }
  q
}

# Calls a transform on `values`, the estimates, bounds and difference points
# of the parameters `names`. Its error becomes quillotTable()'s, naming those
# parameters; its warnings (sqrt() of a negative bound: "NaNs produced") are
# gathered into one that names them and the values left NaN.
call_transform <- function(f, values, names, call) {
  warned <- character()
  out <- withCallingHandlers(
    tryCatch(f(values), error = function(e) {
      fail(call, sprintf("transform for %s failed: %s", name_list(names),
        conditionMessage(e)))
    }),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (!is.numeric(out) || length(out) != length(values)) {
    fail(call, sprintf(
      "transform for %s must return one number for each value it is given; given %d, it returned %s.",
      name_list(names), length(values), describe(out)))
  }
  structure(unname(out), warned = unique(warned))
}

# One warning for what a transform warned, naming the parameters it was
# applied to and the values it left NaN.
transform_warning <- function(out, names, call) {
  warned <- attr(out, "warned")
  if (!length(warned)) return(invisible())
  k <- length(names)
  nan <- matrix(is.nan(out[seq_len(3L * k)]), k)
  what <- c("estimate", "lower bound", "upper bound")
  left <- unlist(lapply(seq_len(k), function(i) {
    if (any(nan[i, ])) {
      sprintf("the %s of \"%s\"", paste(what[nan[i, ]], collapse = " and "),
        names[i])
    }
  }))
  warning(simpleWarning(paste0(sprintf("transform for %s warned: %s",
    name_list(names), paste(warned, collapse = "; ")),
    if (length(left)) sprintf("; it gives NaN for %s", paste(left, collapse = ", ")),
    "."), call))
}

# A transform that is not monotone between the bounds, or has a pole there,
# can give bounds that leave out the back-transformed estimate.
outside_bounds <- function(params, back, lower, upper, call) {
  tol <- sqrt(.Machine$double.eps) * pmax(1, abs(back))
  out <- !is.na(back) & !is.na(lower) & !is.na(upper) &
    (back < lower - tol | back > upper + tol)
  if (any(out)) {
    warning(simpleWarning(sprintf(
      "the back-transformed estimate of %s lies outside %s own bounds: the transform is not monotone between the bounds, or has a pole there.",
      name_list(params[out]), if (sum(out) == 1L) "its" else "their"), call))
  }
}

# The function for each parameter, identity where none is given.
transform_functions <- function(transform, params) {
  if (is.null(transform)) return(rep(list(identity), length(params)))
  if (is.function(transform)) return(rep(list(transform), length(params)))
  funs <- rep(list(identity), length(params))
  funs[match(names(transform), params)] <- transform
  funs
}

# ---- argument checks ---------------------------------------------------------
# Each returns the message for what is wrong, or NULL, so that the generic
# raises the error itself and R shows the call users made.

fit_problem <- function(fit) {
  needed <- paste(
    "quillotTable() builds the table of a model fit, such as lm(), glm(), nls(),",
    "nlme::lme(), nlme::nlme() or lme4::lmer() return.")
  if (is.data.frame(fit)) {
    return(paste("`fit` is a data frame, not a model fit:", needed,
      "A parameter table that comes from elsewhere is normalised with quillotParFixedDf()."))
  }
  if (is.object(fit)) return(NULL)
  if (!is.list(fit) || !is.null(dim(fit))) {
    return(paste0("`fit` is ", describe(fit), ", not a model fit: ", needed))
  }
  paste0("`fit` is ", describe(fit), ", not a model fit: ", needed,
    " For a list of fits, use lapply(fits, quillotTable).")
}

level_problem <- function(level) {
  if (is.numeric(level) && !is.object(level) && length(level) == 1L &&
      !is.na(level) && level > 0 && level < 1) {
    return(NULL)
  }
  paste0("`level` must be a single number strictly between 0 and 1, such as 0.95; it is ",
    show_value(level), ".")
}

transform_problem <- function(transform) {
  if (is.null(transform) || is.function(transform)) return(NULL)
  if (!is.list(transform) || is.object(transform)) {
    return(paste0("`transform` must be NULL, a function or a list of functions named by parameter; it is ",
      describe(transform), "."))
  }
  problem <- names_problem(transform, "transform",
    "Every element of the `transform` list must be named by the parameter it applies to.")
  if (!is.null(problem)) return(problem)
  nms <- names(transform)
  not_fun <- !vapply(transform, is.function, NA)
  if (any(not_fun)) {
    return(sprintf("Every element of the `transform` list must be a function; the one for %s is not.",
      name_list(nms[not_fun])))
  }
  NULL
}

labels_problem <- function(labels) {
  if (is.null(labels)) return(NULL)
  if (!is.character(labels) || is.object(labels) || !is.null(dim(labels))) {
    return(paste0("`labels` must be a character vector named by parameter; it is ",
      describe(labels), "."))
  }
  problem <- names_problem(labels, "labels",
    "Every element of `labels` must be named by the parameter it labels.")
  if (!is.null(problem)) return(problem)
  if (anyNA(labels)) {
    return(sprintf("`labels` is NA for %s; leave a parameter out to show its name.",
      name_list(names(labels)[is.na(labels)])))
  }
  NULL
}

# `transform` and `labels` are given by parameter: every element named, each
# name once.
names_problem <- function(x, arg, unnamed) {
  nms <- names(x)
  if (length(x) && (is.null(nms) || anyNA(nms) || !all(nzchar(nms)))) {
    return(unnamed)
  }
  if (anyDuplicated(nms)) {
    return(sprintf("`%s` names %s more than once.", arg,
      name_list(unique(nms[duplicated(nms)]))))
  }
  NULL
}

group_problem <- function(group) {
  if (is.null(group) || (is.character(group) && length(group) == 1L &&
      !is.na(group) && nzchar(group))) {
    return(NULL)
  }
  paste0("`group` must be NULL or the name of one grouping factor of the fit; it is ",
    show_value(group), ".")
}

# The checks that need the fit's parameters, made by each method before it
# reads anything more.
check_names <- function(params, transform, labels, call) {
  unknown <- setdiff(names(if (is.list(transform)) transform), params)
  if (length(unknown)) {
    fail(call, sprintf(
      "`transform` names %s %s, which the fit does not have; its fixed effects are %s.",
      if (length(unknown) == 1L) "parameter" else "parameters",
      name_list(unknown), name_list(params)))
  }
}

# `labels` may name any row of the table: the fixed effects, the random
# effects without one and the residual error's parameters.
check_labels <- function(labels, rows, call) {
  unknown <- setdiff(names(labels), rows)
  if (length(unknown)) {
    fail(call, sprintf(
      "`labels` names %s %s, which the table does not have; its rows are %s.",
      if (length(unknown) == 1L) "row" else "rows",
      name_list(unknown), name_list(rows)))
  }
}

# The grouping factor reported: `group`, or the first of `groups`.
check_group <- function(group, groups, fit, call) {
  if (is.null(group)) return(groups[1L])
  if (!length(groups)) {
    fail(call, sprintf(
      "`group` is \"%s\", but `fit` (class %s) has no random effects, so no grouping factors.",
      group, class_text(fit)))
  }
  if (!group %in% groups) {
    fail(call, sprintf(
      "`group` is \"%s\", which is not a grouping factor of the fit; its grouping %s %s.",
      group, if (length(groups) == 1L) "factor is" else "factors are",
      name_list(groups)))
  }
  group
}

# Arguments that quillotTable() does not take are an error, with R's own
# wording for unused arguments, rather than silently ignored.
check_dots <- function(call, ...) {
  if (...length() == 0L) return(invisible())
  exprs <- as.list(substitute(list(...)))[-1L]
  nms <- names(exprs) %||% rep("", length(exprs))
  shown <- paste0(ifelse(nzchar(nms), paste(nms, "= "), ""),
    vapply(exprs, function(e) paste(deparse(e, nlines = 1L), collapse = ""), ""))
  fail(call, sprintf("unused %s (%s)",
    if (length(exprs) == 1L) "argument" else "arguments",
    paste(shown, collapse = ", ")))
}

# The square roots are taken by the caller; this checks the shape and reads
# the diagonal of a base or Matrix covariance matrix.
diag_of <- function(v, n, fit, call) {
  d <- dim(v)
  if (length(d) != 2L || d[1L] != n || d[2L] != n) {
    fail(call, sprintf(
      "vcov() of `fit` (class %s) gives %s, not a %d x %d covariance matrix of its %d estimates.",
      class_text(fit), describe(v), n, n, n))
  }
  as.numeric(diag(as.matrix(v)))
}

# ---- small helpers -----------------------------------------------------------

# The call of the exported generic, for errors raised in a method, which R
# would otherwise show as quillotTable.<class>(...).
generic_call <- function() {
  call <- sys.call(-1L)
  call[[1L]] <- as.name("quillotTable")
  call
}

fail <- function(call, message) stop(simpleError(message, call))

`%||%` <- function(x, y) if (is.null(x)) y else x

class_text <- function(x) paste0("\"", class(x), "\"", collapse = "/")

name_list <- function(x) paste0("\"", x, "\"", collapse = ", ")

show_value <- function(x) {
  if (is.object(x) || !is.atomic(x) || length(x) > 5L) return(describe(x))
  paste(deparse(x), collapse = "")
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.data.frame(x)) return("a data frame")
  if (is.object(x)) return(paste("an object of class", class_text(x)))
  d <- dim(x)
  type <- if (is.list(x)) "list" else typeof(x)
  if (length(d) == 2L) {
    return(sprintf("a %d x %d %s matrix", d[1L], d[2L], type))
  }
  if (length(d)) return(sprintf("a %s array", type))
  if (is.list(x)) {
    return(sprintf("a list of %d element%s", length(x),
      if (length(x) == 1L) "" else "s"))
  }
  if (is.atomic(x)) {
    return(sprintf("a %s vector of length %d", type, length(x)))
  }
  paste("an object of type", type)
}
