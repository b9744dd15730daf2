# quillotModel(): one row per fit of the figures that describe the fit as a
# whole, read through stats' generics (logLik(), nobs(), AIC(), BIC()) and
# each package's own signals of convergence and singularity.

#' The figures of each fit: likelihood, information criteria, convergence
#'
#' `quillotModel()` gives one row per fit with what describes the fit as a
#' whole rather than a parameter: how it was estimated, how many
#' observations and subjects it has, its log-likelihood and information
#' criteria, and whether it converged and is singular. Beside
#' [quillotTable()] and [quillotRandom()], it is the third table of a fit,
#' keyed by the same `"Model"` column: the rows of many fits bind with
#' [rbind()] and append to one database table.
#'
#' @section The columns:
#' * `"Model"` (character): the list's names; for a single fit, the
#'   argument as written (`quillotModel(fit)` gives `"fit"`), as [AIC()]
#'   names its rows.
#' * `"Class"` (character): the fit's first class (`"lmerMod"`, `"lme"`).
#' * `"Estimation"` (character): the criterion the fit maximises, or its
#'   method: `"least squares"` for `lm` and `nls` fits (an `lm` by weighted
#'   least squares too), `"M-estimation"` for MASS's `rlm()`; `"ML"` for a
#'   `glm` whose family has a likelihood (fitted by iteratively reweighted
#'   least squares, which maximises it) and `"quasi-likelihood"` for the
#'   quasi families; `"REML"` or `"ML"` for nlme's `gls`, `lme`, `nlme` and
#'   `gnls` fits (their `method`) and for lme4's `lmerMod` fits; for
#'   `glmerMod` and `nlmerMod` fits, which maximise an approximation of the
#'   likelihood, `"Laplace"` (`nAGQ = 1`, lme4's default, and `nAGQ = 0`,
#'   which optimises the fixed effects within the Laplace approximation's
#'   inner step) or `"adaptive Gauss-Hermite"` (`nAGQ` above 1; the number
#'   of points is the fit's `nAGQ`; an `nlmerMod` fit keeps it only in its
#'   call, and is `NA` where that gives it as other than a number); `NA`
#'   for other fits.
#' * `"Observations"` (integer): [nobs()].
#' * `"Subjects"` (integer): the number of levels of the outermost grouping
#'   factor, the one the others are nested in (the factor [quillotTable()]
#'   reports by default): nlme's first level, `fit$dims$ngrps`; for lme4,
#'   see Grouping factors in [quillotTable()]. With subjects nested in sex
#'   (`random = ~ 1 | Sex/Subject`), that is the number of sexes. `NA`
#'   without random effects.
#' * `"Parameters"` (integer): the degrees of freedom of [logLik()], the
#'   number of parameters that [AIC()] counts.
#' * `"logLik"` (double): [logLik()], the REML criterion for a REML fit.
#' * `"OFV"` (double): the objective function value, \eqn{-2 \log L}{-2 *
#'   logLik}.
#' * `"AIC"`, `"BIC"` (double): stats' [AIC()] and [BIC()].
#' * `"Converged"` (logical): whether the fit's package reports that it
#'   converged. lme4: the optimizer's code is 0 and lme4's checks left no
#'   message in `fit@optinfo$conv$lme4$messages` other than that of a
#'   singular fit, which `"Singular"` reports. `nls`: `fit$convInfo$isConv`
#'   (`FALSE` for a fit returned with `nls.control(warnOnly = TRUE)` that
#'   stopped early). `glm` and MASS's `rlm`: `fit$converged`. `lm`:
#'   `TRUE`, it has a closed form. nlme's fits: `TRUE`, since nlme stops
#'   with an error where it does not converge; a fit returned anyway with
#'   `returnObject = TRUE` in its control keeps no record of it and reads
#'   `TRUE` too. nlme's `apVar` is no sign of convergence: it is a message
#'   instead of a matrix both for singular fits and where the control asked
#'   for none. `NA` for other fits.
#' * `"Singular"` (logical): whether a random effect's SD is at the
#'   boundary, 0. lme4: `lme4::isSingular()`. nlme's `lme` and `nlme` fits:
#'   an SD of any level below \eqn{10^{-4}}{1e-4} times the residual SD, the
#'   rule under which [quillotTable()] leaves the shrinkage `NA`. Fits
#'   without random effects (`lm`, `glm`, `nls`, `gls`): `FALSE`. `NA` for
#'   other fits.
#'
#' @section Stored and read back:
#' The row stacks with [rbind()] and appends to one database table, its
#' columns typed as above whatever the fit. A database without a logical
#' type, SQLite among them, stores `"Converged"` and `"Singular"` as
#' integers and gives them back as such; the one line
#' `back[c("Converged", "Singular")] <- lapply(back[c("Converged",
#' "Singular")], as.logical)` makes the table read back equal to the one
#' stored. The integer columns come back as integers and the double ones as
#' doubles.
#'
#' @param fit A fitted model, as [quillotTable()] takes, or a named list of
#'   them (distinct, non-empty names).
#' @param ... Not used; anything passed here is an error.
#' @return A data frame with automatic row names, one row per fit, and the
#'   columns `"Model"`, `"Class"`, `"Estimation"`, `"Observations"`,
#'   `"Subjects"`, `"Parameters"`, `"logLik"`, `"OFV"`, `"AIC"`, `"BIC"`,
#'   `"Converged"` and `"Singular"`.
#' @seealso [quillotTable()] and [quillotRandom()], whose tables of a named
#'   list of fits carry the same `"Model"` column.
#' @export
#' @examples
#' fit <- lm(dist ~ speed, cars)
#' quillotModel(fit)
#'
#' library(nlme)
#' fits <- list(
#'   REML = lme(distance ~ age, Orthodont, random = ~ age | Subject),
#'   ML = lme(distance ~ age, Orthodont, random = ~ age | Subject,
#'     method = "ML"),
#'   nested = lme(distance ~ age, Orthodont, random = ~ 1 | Sex/Subject,
#'     method = "ML")
#' )
#' quillotModel(fits)
quillotModel <- function(fit, ...) {
  call <- sys.call()
  model <- paste(deparse(substitute(fit), width.cutoff = 500L), collapse = " ")
  needed <- paste("quillotModel() gives the figures of a model fit, such as",
    "lm(), glm(), nls(), nlme::lme(), nlme::nlme() or lme4::lmer() return.")
  one <- function(x, ref) fit_problem(x, ref, needed, table_hint = FALSE)
  fits <- is_fit_list(fit)
  problem <- if (fits) fit_list_problem(fit, one) else one(fit, "`fit`")
  if (!is.null(problem)) stop(problem)
  check_dots(call, ...)
  if (fits) {
    return(stack_tables(fit, function(x) model_row(x, call), call,
      key = FALSE))
  }
  structure(c(list(Model = model), model_row(fit, call)),
    row.names = c(NA_integer_, -1L), class = "data.frame")
}

# The row of one fit, "Model" left to the caller.
model_row <- function(fit, call) {
  usable <- function(f, what) {
    tryCatch(f(fit), error = function(e) {
      fail(call, sprintf("`fit` (class %s) has no usable %s: %s",
        class_text(fit), what, conditionMessage(e)))
    })
  }
  ll <- usable(stats::logLik, "logLik()")
  value <- as.vector(ll)
  out <- list(
    Class = class(fit)[1L],
    Estimation = model_estimation(fit),
    Observations = as.integer(usable(stats::nobs, "nobs()")),
    Subjects = model_subjects(fit),
    Parameters = as.integer(attr(ll, "df")),
    logLik = as.double(value),
    OFV = as.double(-2 * value),
    AIC = as.double(stats::AIC(fit)),
    BIC = as.double(stats::BIC(fit)),
    Converged = model_converged(fit),
    Singular = model_singular(fit)
  )
  structure(out, row.names = c(NA_integer_, -1L), class = "data.frame")
}

model_estimation <- function(fit) {
  if (inherits(fit, "merMod")) {
    if (inherits(fit, "lmerMod")) {
      return(if (lme4::isREML(fit)) "REML" else "ML")
    }
    nagq <- fit@devcomp$dims["nAGQ"]
    # An nlmer fit keeps its nAGQ only in its call: 1 unless given there.
    if (is.na(nagq)) {
      given <- fit@call$nAGQ
      nagq <- if (is.null(given)) 1L else if (is.numeric(given)) given else NA
    }
    if (is.na(nagq)) return(NA_character_)
    return(if (nagq > 1L) "adaptive Gauss-Hermite" else "Laplace")
  }
  if (inherits(fit, c("gls", "lme"))) return(as.character(fit$method))
  if (inherits(fit, "glm")) {
    quasi <- startsWith(fit$family$family, "quasi")
    return(if (quasi) "quasi-likelihood" else "ML")
  }
  if (inherits(fit, "rlm")) return("M-estimation")
  if (inherits(fit, c("lm", "nls"))) return("least squares")
  NA_character_
}

model_subjects <- function(fit) {
  if (inherits(fit, "merMod")) {
    return(nlevels(fit@flist[[merMod_groups(fit)[1L]]]))
  }
  # ngrps lists the levels innermost first; Q is the number of levels.
  if (inherits(fit, "lme")) return(as.integer(fit$dims$ngrps[[fit$dims$Q]]))
  NA_integer_
}

model_converged <- function(fit) {
  if (inherits(fit, "merMod")) {
    conv <- fit@optinfo$conv
    messages <- as.character(unlist(conv$lme4$messages))
    messages <- messages[!startsWith(messages, "boundary (singular) fit")]
    return(identical(as.integer(conv$opt), 0L) && !length(messages))
  }
  if (inherits(fit, "nls")) return(isTRUE(fit$convInfo$isConv))
  if (inherits(fit, c("glm", "rlm"))) return(isTRUE(fit$converged))
  if (inherits(fit, c("lm", "gls", "lme"))) return(TRUE)
  NA
}

model_singular <- function(fit) {
  if (inherits(fit, "merMod")) return(lme4::isSingular(fit))
  if (inherits(fit, "lme")) {
    # Each level's covariance is held relative to the residual variance.
    relative <- nlme::pdMatrix(fit$modelStruct$reStruct)
    sd <- fit$sigma * sqrt(unlist(lapply(relative, diag)))
    return(any(sd < singular_tol(fit$sigma)))
  }
  if (inherits(fit, c("lm", "nls", "gls"))) return(FALSE)
  NA
}
