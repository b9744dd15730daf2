# Profile-likelihood bounds, ci = "profile": those of confint() for the fits
# whose packages profile them. stats::confint() reaches glm's and nls'
# profiles on every R: MASS's methods, which stats calls before R 4.4 and
# has copied since; lme4's method profiles where asked to.

# The fits whose profile bounds quillotTable() gives.
profiled_fits <- "lm, glm and nls fits and lme4's fits"

# The error for a fit that its package does not profile. `fits` names those
# that ci = "profile" takes.
no_profile <- function(fit, call, fits) {
  fail(call, sprintf(paste(
    "`fit` (class %s) has no profile likelihood in its package: ci =",
    "\"profile\" takes the bounds of confint() of %s. Use quillotBoot() for",
    "bounds beyond Wald."), class_text(fit), fits))
}

# confint(fit, ...) as a matrix with a row for each of `params` (all those
# it gives where `params` is NULL). Its error becomes the error of `call`,
# naming `fit`; each distinct warning it gave is given once with `call`,
# after it ends and before that error, so that options(warn = 2) turns the
# first into an error of `call` rather than into one inside the profile.
# Its progress messages ("Waiting for profiling to be done...") are not
# shown: a table is being built, not a profile.
profile_confint <- function(fit, params, call, ...) {
  warned <- character()
  out <- withCallingHandlers(
    tryCatch(list(value = stats::confint(fit, ...)),
      error = function(e) list(error = conditionMessage(e))),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) invokeRestart("muffleMessage"))
  for (w in unique(warned)) {
    warning(simpleWarning(sprintf(
      "confint() warned while profiling `fit` (class %s): %s",
      class_text(fit), w), call))
  }
  if (!is.null(out$error)) {
    fail(call, sprintf("confint() could not profile `fit` (class %s): %s",
      class_text(fit), out$error))
  }
  ci <- out$value
  # One parameter's bounds come back as a vector of two.
  if (is.null(dim(ci)) && length(ci) == 2L && length(params) == 1L) {
    ci <- matrix(ci, 1L, dimnames = list(params, NULL))
  }
  missing <- setdiff(params, rownames(ci))
  if (length(missing)) {
    fail(call, sprintf(
      "confint() of `fit` (class %s) gives no bounds for %s; it gives %s.",
      class_text(fit), name_list(missing), if (length(rownames(ci))) {
        paste("those of", name_list(rownames(ci)))
      } else describe(ci)))
  }
  if (is.null(params)) ci else ci[params, , drop = FALSE]
}

# The bounds of the fixed effects `params`, as parameter_table() takes them.
profile_bounds <- function(fit, params, call, ...) {
  ci <- profile_confint(fit, params, call, ...)
  list(lower = unname(ci[, 1L]), upper = unname(ci[, 2L]))
}
