# Drawing the bootstrap's samples: the units of case resampling (a group
# of a mixed-effects fit, a row, or the levels of `group`), their strata,
# the relabelling that makes each drawn copy a unit of its own, the RNG
# stream of each replicate, and the new responses of parametric
# resampling. Everything here is computed once in the caller, except
# boot_sample() and boot_simulate(), which each worker runs per replicate.

# ---- the RNG streams ---------------------------------------------------------

# Replicate r's stream: the r-th of the chain that nextRNGStream() derives
# from `seed`. The normal and sample kinds are fixed too, so that a worker
# whose R defaults differ draws the same numbers.
boot_streams <- function(seed, B) {
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
    sample.kind = "Rejection")
  s <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  out <- vector("list", B)
  for (r in seq_len(B)) {
    s <- parallel::nextRNGStream(s)
    out[[r]] <- s
  }
  out
}

# The RNG state of the session (whether .Random.seed exists, its value and
# the kinds), and its restoration: exactly as it was, including a
# .Random.seed that did not exist.
rng_state <- function() {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  list(had = had, kind = RNGkind(),
    seed = if (had) get(".Random.seed", envir = globalenv(), inherits = FALSE))
}

rng_restore <- function(state) {
  if (state$had) {
    assign(".Random.seed", state$seed, envir = globalenv())
    return(invisible())
  }
  # RNGkind() seeds the generator it switches to; the seed it leaves is
  # then removed, so that the session draws a fresh one, as before.
  suppressWarnings(RNGkind(state$kind[1L], state$kind[2L], state$kind[3L]))
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
  invisible()
}

# ---- the units of case resampling ------------------------------------------

# What case resampling draws, for `data`: the rows of each unit (units in
# order of first appearance), the units of each stratum (strata in order of
# first appearance, units in order within them), the unit's column (NULL
# where the unit is a row) and the columns relabelled per copy.
boot_units <- function(fit, data, group, strata, call) {
  n <- nrow(data)
  grouping <- grouping_columns(fit, data)
  unit <- group
  if (is.null(unit) && length(grouping$factors)) {
    unit <- outermost_unit(grouping, data, fit, call)
  }
  relabel <- character()
  if (is.null(unit)) {
    key <- seq_len(n)
  } else {
    key <- first_appearance(data[[unit]])
    nested <- vapply(setdiff(grouping$columns, unit), function(v) {
      column_nested_in(data[[v]], data[[unit]])
    }, NA)
    relabel <- c(unit, names(nested)[nested])
  }
  units <- split(seq_len(n), factor(key, levels = seq_len(max(key, 0L))))
  names(units) <- NULL
  if (is.null(group) && !is.null(unit)) few_outer_units(grouping, unit,
    length(units), data, call)
  first <- vapply(units, `[`, 1L, 1L)
  if (is.null(strata)) {
    by_stratum <- list(seq_along(units))
  } else {
    s <- data[[strata]]
    varies <- which(vapply(units, function(rows) {
      length(unique(s[rows])) > 1L
    }, NA))
    if (length(varies)) {
      fail(call, sprintf(
        "`strata` is \"%s\", which varies within unit \"%s\" of %s: a stratum must be constant within each unit.",
        strata, format(data[[unit]][units[[varies[1L]]][1L]]),
        sprintf("\"%s\"", unit)))
    }
    sk <- first_appearance(s[first])
    by_stratum <- split(seq_along(units), factor(sk, levels = seq_len(max(sk))))
    names(by_stratum) <- NULL
  }
  list(units = units, strata = by_stratum, unit = unit, relabel = relabel)
}

# The grouping factors of a mixed-effects fit, each as the data's columns
# it is made of, and those columns: nlme's levels (outermost first), lme4's
# terms ("Occ:Subject" of (1 | Subject/Occ) is Occ and Subject), the groups
# of a gls fit's correlation structure (corAR1(form = ~ 1 | Mare)). Other
# fits have none.
grouping_columns <- function(fit, data) {
  factors <- list()
  if (inherits(fit, "lme")) {
    factors <- lapply(names(fit$groups), function(g) {
      all.vars(str2lang(g))
    })
  } else if (inherits(fit, "merMod")) {
    factors <- lapply(lme4::findbars(stats::formula(fit)), function(bar) {
      all.vars(bar[[3L]])
    })
  } else if (inherits(fit, "gls") && !is.null(fit$modelStruct$corStruct)) {
    # The groups within which the residuals are correlated: rows drawn
    # across them would make a series of unrelated rows.
    groups <- nlme::getGroupsFormula(fit$modelStruct$corStruct)
    vars <- if (!is.null(groups)) all.vars(groups) else character()
    factors <- lapply(seq_along(vars), function(i) vars[seq_len(i)])
  }
  factors <- unique(lapply(factors, intersect, names(data)))
  factors <- factors[lengths(factors) > 0L]
  list(factors = factors, columns = unique(unlist(factors)))
}

# The unit of a mixed-effects fit: the grouping factor of one column in
# which every other is nested (each of its levels occurs with one level of
# the unit), the one with the fewest levels where several are.
outermost_unit <- function(grouping, data, fit, call) {
  value <- function(cols) {
    if (length(cols) == 1L) return(data[[cols]])
    do.call(paste, c(unname(lapply(data[cols], as.character)), sep = "\r"))
  }
  single <- unique(unlist(grouping$factors[lengths(grouping$factors) == 1L]))
  outer <- Filter(function(u) {
    all(vapply(grouping$factors, function(f) {
      identical(f, u) || column_nested_in(value(f), data[[u]])
    }, NA))
  }, single)
  if (!length(outer)) {
    shown <- vapply(grouping$factors, paste, "", collapse = ":")
    fail(call, sprintf(
      "`fit` (class %s) has crossed grouping factors %s: none holds the others nested in it, so name the unit to resample with `group`.",
      class_text(fit), name_list(shown)))
  }
  sizes <- vapply(outer, function(u) length(unique(data[[u]])), 0L)
  outer[which.min(sizes)]
}

# Nested grouping factors make the outermost one the unit, which with
# `~ 1 | Sex/Subject` is a sex: a bootstrap of 2 units, whose bounds say
# nothing of the estimates'. Below 10 units, a warning names the factor
# inside that the user likely means.
few_outer_units <- function(grouping, unit, n, data, call) {
  inner <- setdiff(grouping$columns, unit)
  if (n >= 10L || !length(inner)) return(invisible())
  sizes <- vapply(inner, function(v) length(unique(data[[v]])), 0L)
  inner <- inner[order(sizes)][1L]
  warning(structure(class = c("quillot_few_units", "warning", "condition"),
    list(message = sprintf(paste0(
      "case resampling draws the %d levels of \"%s\", the grouping factor ",
      "that holds the others nested in it: so few units say little about ",
      "the estimates' variability. To resample the levels of \"%s\" ",
      "instead, give `group = \"%s\"`."), n, unit, inner, inner),
      call = call)))
}

# nested_in() (R/table-lme4.R) of two columns of any type, on the rows
# where both have a value.
column_nested_in <- function(inner, outer) {
  keep <- !is.na(inner) & !is.na(outer)
  nested_in(factor(inner[keep]), factor(outer[keep]))
}

first_appearance <- function(x) {
  if (is.factor(x)) x <- as.integer(x)
  match(x, unique(x))
}

# ---- one replicate's sample ------------------------------------------------

# Replicate r's data, with .Random.seed already set to its stream: in each
# stratum in turn, sample.int(n, n, replace = TRUE) of its n units; the
# drawn units' rows, copy after copy, each copy's grouping columns
# relabelled.
boot_sample <- function(data, design) {
  drawn <- unlist(lapply(design$strata, function(s) {
    s[sample.int(length(s), length(s), replace = TRUE)]
  }), use.names = FALSE)
  pieces <- design$units[drawn]
  rows <- unlist(pieces, use.names = FALSE)
  out <- take_rows(data, rows)
  if (length(design$relabel)) {
    copy <- rep.int(seq_along(pieces), lengths(pieces))
    for (v in design$relabel) out[[v]] <- relabel(out[[v]], copy)
  }
  out
}

# Replicate r's data as quillotBoot(fit, seed = seed, ...) draws it, for
# checking a run by hand.
boot_replicate_sample <- function(fit, seed, r, group = NULL, strata = NULL,
                                  data = NULL) {
  call <- sys.call()
  data <- used_rows(fit, boot_data(fit, data, "case", parent.frame(), call))
  design <- boot_units(fit, data, group, strata, call)
  state <- rng_state()
  on.exit(rng_restore(state))
  assign(".Random.seed", boot_streams(seed, r)[[r]], envir = globalenv())
  boot_sample(data, design)
}

# The rows `rows` of a data frame, by column, as one step: `[.data.frame`
# costs more than the refit's own set-up. The data frame's attributes stay
# (a groupedData's formula and class among them); row names are automatic.
take_rows <- function(data, rows) {
  at <- attributes(data)
  cols <- lapply(unclass(data), function(x) {
    if (length(dim(x)) == 2L) x[rows, , drop = FALSE] else x[rows]
  })
  at$row.names <- c(NA_integer_, -length(rows))
  attributes(cols) <- at
  cols
}

# A grouping column in which each copy's values are distinct from every
# other copy's: "<value>.<copy>" for text and factors (the copy after the
# last dot, so no two pairs collide), a new whole number for numbers.
relabel <- function(x, copy) {
  if (is.numeric(x)) {
    key <- paste(x, copy, sep = ".")
    return(match(key, unique(key)))
  }
  new <- paste(as.character(x), copy, sep = ".")
  if (!is.factor(x)) return(new)
  factor(new, levels = unique(new), ordered = is.ordered(x))
}

# ---- parametric resampling ---------------------------------------------------

# What the workers need to simulate new responses of `fit`, computed once:
# `kind` ("simulate" for lm and glm, "nls", "lme", "merMod"), the data
# whose response column(s) change, and the pieces of the simulation.
boot_simulator <- function(fit, data, call) {
  refuse <- function(why) {
    fail(call, sprintf(
      "`type = \"parametric\"` cannot simulate from `fit` (class %s): %s; use `type = \"case\"`.",
      class_text(fit), why))
  }
  if (inherits(fit, "lmerMod")) return(lmer_simulator(fit))
  if (inherits(fit, "merMod")) return(list(kind = "merMod"))
  if (inherits(fit, "nlme")) refuse("new responses of an nlme fit are not simulated")
  if (inherits(fit, "lme")) {
    if (!is.null(fit$modelStruct$corStruct)) refuse("it has a correlation structure")
    return(lme_simulator(fit, data, refuse))
  }
  if (inherits(fit, "gls")) refuse("new responses of a gls fit are not simulated")
  if (!inherits(fit, c("lm", "nls"))) {
    refuse("only lm, glm, nls, lme (without a correlation structure) and lme4's fits are simulated")
  }
  if (inherits(fit, "mlm")) refuse("it has several responses")
  # A family without a simulate() function (the quasi families, which
  # define no distribution) gives no new responses: refused before any
  # replicate is run, rather than each failing alike.
  if (inherits(fit, "glm") && !is.function(fit$family$simulate)) {
    refuse(sprintf("its family, %s, defines no distribution to draw from",
      fit$family$family))
  }
  response <- response_columns(fit, data, refuse)
  if (inherits(fit, "nls")) {
    mu <- stats::fitted(fit)
    if (length(mu) != nrow(data)) {
      refuse("its fitted values do not cover every row of the data")
    }
    w <- stats::weights(fit)
    sd <- stats::sigma(fit) / sqrt(if (is.null(w)) rep(1, length(mu)) else w)
    return(list(kind = "nls", response = response, mu = as.vector(mu),
      sd = as.vector(sd), rows = seq_along(mu)))
  }
  rows <- match(names(stats::fitted(fit)), row.names(data))
  if (anyNA(rows)) refuse("its fitted values cannot be matched to the rows of the data")
  list(kind = "simulate", response = response, rows = rows)
}

# The data's response columns: the formula's left-hand side as a column, or
# the two columns of cbind(successes, failures).
response_columns <- function(fit, data, refuse) {
  lhs <- stats::formula(fit)[[2L]]
  if (is.name(lhs) && as.character(lhs) %in% names(data)) return(as.character(lhs))
  if (is.call(lhs) && identical(lhs[[1L]], as.name("cbind")) &&
      length(lhs) == 3L && all(vapply(as.list(lhs)[-1L], is.name, NA))) {
    cols <- vapply(as.list(lhs)[-1L], as.character, "")
    if (all(cols %in% names(data))) return(cols)
  }
  refuse(sprintf("its response, %s, is not a column of the data",
    paste(deparse(lhs), collapse = "")))
}

# An lme without a correlation structure: the population predictions, and
# for each level (outermost first) its random effects' design, the index of
# each row's group and the Cholesky factor of the random effects' covariance
# matrix; the residual SD of each row, sigma over the variance function's
# weight (the ratio of the response residuals to the Pearson residuals).
lme_simulator <- function(fit, data, refuse) {
  lhs <- stats::formula(fit)[[2L]]
  if (!is.name(lhs) || !as.character(lhs) %in% names(data)) {
    refuse("its response is not a column of the data")
  }
  rows <- match(row.names(fit$groups), row.names(data))
  if (anyNA(rows)) refuse("its groups cannot be matched to the rows of the data")
  local <- fit
  local$data <- data
  params <- names(fit$coefficients$fixed)
  levels <- lapply(names(fit$groups), function(g) {
    V <- fit$sigma^2 * nlme::pdMatrix(fit$modelStruct$reStruct[[g]])
    terms <- colnames(V)
    Z <- nlme_designs(local, g, params, terms)$Z
    if (is.null(Z) || nrow(Z) != length(rows)) {
      refuse("the design of its random effects cannot be built from the data")
    }
    list(Z = Z[, terms, drop = FALSE], index = as.integer(fit$groups[[g]]),
      n = nlevels(fit$groups[[g]]), R = chol(V))
  })
  res <- stats::residuals(fit, type = "response")
  pearson <- stats::residuals(fit, type = "pearson")
  sd <- ifelse(pearson != 0, res / pearson, fit$sigma)
  list(kind = "lme", response = as.character(lhs), rows = rows,
    mu = as.vector(stats::fitted(fit, level = 0)), levels = levels,
    sd = unname(abs(sd)))
}

# An lmer fit: what lme4's simulate() computes on every call before it
# draws (the population predictions, the random effects' design times
# their relative covariance factor, sigma), computed once, so that a
# replicate draws the same numbers from the same stream as simulate(fit)
# would, in a tenth of its time: simulate() costs more than the refit
# itself on small data.
lmer_simulator <- function(fit) {
  U <- Matrix::t(lme4::getME(fit, "Lambdat") %*% lme4::getME(fit, "Zt"))
  list(kind = "lmer", eta = unname(stats::predict(fit, re.form = NA,
    type = "link")), U = U, sigma = stats::sigma(fit))
}

# New responses for one replicate, with .Random.seed set to its stream, as
# the data the refit is given (lme4's fits are refitted from the response
# alone: the data are returned unchanged and the response goes in `sim`).
boot_simulate <- function(fit, data, sim) {
  y <- switch(sim$kind,
    merMod = return(list(data = NULL, response = stats::simulate(fit, nsim = 1L)[[1L]])),
    # simulate()'s own steps for a linear mixed model: the random effects
    # first, then the residuals.
    lmer = {
      u <- matrix(stats::rnorm(ncol(sim$U)), ncol = 1L)
      re <- as.vector(as.matrix(sim$U %*% u))
      return(list(data = NULL, response = sim$eta + sim$sigma *
        (re + stats::rnorm(length(sim$eta)))))
    },
    simulate = stats::simulate(fit, nsim = 1L)[[1L]],
    nls = sim$mu + stats::rnorm(length(sim$mu)) * sim$sd,
    lme = {
      y <- sim$mu
      for (l in sim$levels) {
        q <- ncol(l$R)
        b <- matrix(stats::rnorm(l$n * q), l$n, q, byrow = TRUE) %*% l$R
        y <- y + rowSums(l$Z * b[l$index, , drop = FALSE])
      }
      y + stats::rnorm(length(y)) * sim$sd
    })
  if (length(sim$response) == 2L) {
    y <- as.matrix(y)
    data[[sim$response[1L]]][sim$rows] <- y[, 1L]
    data[[sim$response[2L]]][sim$rows] <- y[, 2L]
  } else {
    data[[sim$response]][sim$rows] <- as.vector(y)
  }
  list(data = data)
}
