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
  # those of the estimates are taken by name.
  estimates_vcov <- function() {
    v <- tryCatch(vcov(fit), error = function(e) {
      fail(call, sprintf("`fit` (class %s) has no usable vcov(): %s",
        class_text(fit), conditionMessage(e)))
    })
    dn <- dimnames(v)
    if (length(dn) == 2L && all(names(est) %in% dn[[1L]]) &&
        all(names(est) %in% dn[[2L]])) {
      v <- v[names(est), names(est), drop = FALSE]
    }
    v
  }
  fixed_table(fit, est, estimates_vcov(), Inf, transform, level, labels, group,
    call)
}

# The table of a fit without random effects, from its estimates, their
# covariance matrix and the degrees of freedom of the quantile (Inf for the
# normal). R's arguments are lazy: `v` and `df` are read only once the
# parameters that `transform` and `labels` name, and `group`, are checked.
fixed_table <- function(fit, est, v, df, transform, level, labels, group,
                        call) {
  check_names(names(est), transform, labels, call)
  check_group(group, character(), fit, call)
  se <- sqrt(diag_of(v, length(est), fit, call))
  parameter_table(est, se, df, transform, level, labels, call)
}

# ---- shared assembly ---------------------------------------------------------

# Every method ends here, with the fit's numbers in hand and the names
# checked. `df` is Inf for the normal quantile, else the t degrees of freedom
# (one for all, or one per parameter). `omega` (NA where a parameter has no
# random effect) and `eta` (a matrix or data frame whose columns are named
# by random effect) are NULL for a fit without random effects.
parameter_table <- function(est, se, df, transform, level, labels, call,
                            omega = NULL, eta = NULL) {
  params <- names(est)
  n <- length(est)
  funs <- transform_functions(transform, params)
  q <- if (all(is.infinite(df))) stats::qnorm((1 + level) / 2) else
    stats::qt((1 + level) / 2, df)
  q <- rep_len(q, n)

  # Each distinct function is called once, on the estimates and bounds of
  # the parameters it applies to, as a vectorised exp() expects.
  todo <- !is.na(est)
  back <- lower <- upper <- rep(NA_real_, n)
  while (any(todo)) {
    f <- funs[[which(todo)[1L]]]
    at <- which(todo & vapply(funs, identical, NA, f))
    todo[at] <- FALSE
    values <- c(est[at], est[at] - q[at] * se[at], est[at] + q[at] * se[at])
    out <- f(values)
    if (!is.numeric(out) || length(out) != length(values)) {
      fail(call, sprintf(
        "transform for %s must return one number for each value it is given; given %d, it returned %s.",
        name_list(params[at]), length(values), describe(out)))
    }
    k <- length(at)
    bad <- !is.finite(out[seq_len(k)])
    if (any(bad)) {
      fail(call, sprintf(
        "transform gives no finite number for the estimate of %s (%s).",
        name_list(params[at][bad]),
        paste(format(est[at][bad]), "gives", format(out[seq_len(k)][bad]),
          collapse = ", ")))
    }
    back[at] <- out[seq_len(k)]
    ends <- cbind(out[k + seq_len(k)], out[2L * k + seq_len(k)])
    lower[at] <- pmin(ends[, 1L], ends[, 2L])
    upper[at] <- pmax(ends[, 1L], ends[, 2L])
  }

  parameter <- params
  if (length(labels)) parameter[match(names(labels), params)] <- unname(labels)
  rse <- 100 * se / abs(est)
  rse[!is.na(est) & est == 0] <- NA_real_
  columns <- list(
    Parameter = parameter,
    Estimate = unname(est),
    SE = unname(se),
    "%RSE" = unname(rse),
    "Back-transformed" = back,
    "CI Lower" = lower,
    "CI Upper" = upper
  )

  if (!is.null(omega)) {
    has_re <- !is.na(omega)
    lognormal <- vapply(funs, identical, NA, exp)
    bsv <- ifelse(lognormal, 100 * sqrt(exp(omega^2) - 1), omega)
    bsv_name <- if (!any(has_re) || !any(lognormal[has_re])) "BSV(SD)" else
      if (all(lognormal[has_re])) "BSV(CV%)" else "BSV(CV% or SD)"
    shrink <- rep(NA_real_, n)
    for (i in which(has_re & omega > 0)) {
      shrink[i] <- 100 * (1 - stats::sd(eta[, params[i]]) / omega[i])
    }
    columns[[bsv_name]] <- unname(bsv)
    columns[["Shrink(SD)%"]] <- shrink
  }

  table <- structure(columns, row.names = params, class = "data.frame")
  quillotParFixedDf(table)
  table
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
  for (arg in c("transform", "labels")) {
    nms <- names(if (arg == "transform") {
      if (is.list(transform)) transform
    } else {
      labels
    })
    unknown <- setdiff(nms, params)
    if (length(unknown)) {
      fail(call, sprintf(
        "`%s` names %s %s, which the fit does not have; its parameters are %s.",
        arg, if (length(unknown) == 1L) "parameter" else "parameters",
        name_list(unknown), name_list(params)))
    }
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
