# The assembly that every quillotTable() method ends in: the rows of the
# fixed effects with their transforms, bounds and %RSE, the random effects'
# figures on them, the rows of the random effects of their own and of the
# residual error, as one normalised table.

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
                            random = NULL, residual = NULL, bounds = NULL,
                            method = "Wald") {
  params <- names(est)
  n <- length(est)
  own <- if (is.null(random)) list(name = character()) else random$own
  if (is.null(residual)) {
    residual <- list(name = character(), estimate = numeric(), se = numeric(),
      lower = numeric(), upper = numeric(), method = character())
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
  for (at in split(which(ok), same_function(funs)[ok])) {
    f <- funs[[at[1L]]]
    b <- unname(est[at])
    if (is.null(bounds)) {
      lo <- b - q[at] * se[at]
      hi <- b + q[at] * se[at]
    } else {
      lo <- bounds$lower[at]
      hi <- bounds$upper[at]
    }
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
  outside_bounds(params, back, lower, upper, call, method)

  omega <- shrink <- rep(NA_real_, n)
  if (!is.null(random)) {
    omega <- random$omega
    shrink <- random$shrink
  }
  lognormal <- vapply(funs, identical, NA, exp)
  cv <- rep(NA_real_, n)
  cv[lognormal] <- 100 * sqrt(exp(omega[lognormal]^2) - 1)

  # The rows of the random effects without a fixed effect have only their
  # BSV(SD) and shrinkage; those of the residual error are reported on
  # their own scale, untransformed, and have no BSV.
  m <- length(own$name)
  r <- length(residual$name)
  own_na <- rep(NA_real_, m)
  res_na <- rep(NA_real_, r)
  res_rse <- 100 * residual$se / abs(residual$estimate)
  res_rse[!is.finite(res_rse)] <- NA_real_
  parameter <- rows
  # In a list of fits, `labels` may name rows that this fit lacks.
  at <- match(names(labels), rows)
  parameter[at[!is.na(at)]] <- unname(labels)[!is.na(at)]
  columns <- list(
    Parameter = parameter,
    Estimate = c(unname(est), own_na, residual$estimate),
    SE = c(unname(se), own_na, residual$se),
    "%RSE" = c(rse, own_na, res_rse),
    "Back-transformed" = c(back, own_na, residual$estimate),
    "CI Lower" = c(lower, own_na, residual$lower),
    "CI Upper" = c(upper, own_na, residual$upper),
    "BSV(CV%)" = c(cv, own_na, res_na),
    "BSV(SD)" = c(omega, own$omega, res_na),
    "Shrink(SD)%" = c(shrink, own$shrink, res_na),
    "CI Level" = rep(as.vector(level), n + m + r),
    "CI Method" = c(rep_len(method, n), rep(NA_character_, m),
      rep_len(as.character(residual$method), r))
  )
  # A row without bounds has no method of them.
  unbounded <- is.na(columns[["CI Lower"]]) & is.na(columns[["CI Upper"]])
  columns[["CI Method"]][unbounded] <- NA_character_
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
# can give bounds that leave out the back-transformed estimate; bounds
# other than Wald's (a profile that went astray) can leave out the estimate
# itself.
outside_bounds <- function(params, back, lower, upper, call, method = "Wald") {
  tol <- sqrt(.Machine$double.eps) * pmax(1, abs(back))
  out <- !is.na(back) & !is.na(lower) & !is.na(upper) &
    (back < lower - tol | back > upper + tol)
  if (any(out)) {
    warning(simpleWarning(sprintf(
      "the back-transformed estimate of %s lies outside %s own bounds: the transform is not monotone between the bounds, or has a pole there%s.",
      name_list(params[out]), if (sum(out) == 1L) "its" else "their",
      if (!identical(method, "Wald")) {
        sprintf(", or the %s bounds leave out the estimate", method)
      } else ""), call))
  }
}

# The function for each parameter, identity where none is given.
transform_functions <- function(transform, params) {
  if (is.null(transform)) return(rep(list(identity), length(params)))
  if (is.function(transform)) return(rep(list(transform), length(params)))
  funs <- rep(list(identity), length(params))
  # In a list of fits, `transform` may name parameters that this fit lacks.
  at <- match(names(transform), params)
  funs[at[!is.na(at)]] <- transform[!is.na(at)]
  funs
}

# For each function of `funs`, the position of the first function identical
# to it, in time linear in their number: functions are first grouped by
# their text and environment, which identical functions share, and only
# those of one group are compared with identical().
same_function <- function(funs) {
  key <- vapply(funs, function(f) {
    paste(c(deparse(f), if (!is.primitive(f)) format(environment(f))),
      collapse = "\n")
  }, "")
  first <- match(key, key)
  own <- first == seq_along(first)
  for (i in which(!own)) {
    if (identical(funs[[i]], funs[[first[i]]])) next
    # Alike in text and environment, yet not identical (constants that
    # print alike, attributes): the first identical one among the group's.
    earlier <- which(own & key == key[i])
    earlier <- earlier[earlier < i]
    hit <- Find(function(j) identical(funs[[i]], funs[[j]]), earlier)
    if (is.null(hit)) own[i] <- TRUE
    first[i] <- if (is.null(hit)) i else hit
  }
  first
}

# The table of a fit without random effects, from its estimates, their
# covariance matrix and the degrees of freedom of the quantile (Inf for the
# normal), and the rows of its residual error (NULL for none); `bounds` and
# `method` as parameter_table() takes them. R's arguments are lazy: `v`,
# `df`, `residual` and `bounds` (a profile) are read only once the
# parameters that `transform` names, and `group`, are checked.
fixed_table <- function(fit, est, v, df, transform, level, labels, group,
                        call, residual = NULL, bounds = NULL,
                        method = "Wald") {
  check_names(names(est), transform, labels, call)
  check_group(group, character(), fit, call)
  se <- sqrt_variances(diag_of(v, length(est), fit, call), names(est), fit,
    call)
  parameter_table(est, se, df, transform, level, labels, call,
    residual = residual, bounds = bounds, method = method)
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
