#' Bootstrap a fit: refit it on resampled data, in chunks, on any future plan
#'
#' `quillotBoot()` refits `fit` on `B` bootstrap samples and keeps, for each
#' replicate, the table of its refit ([quillotTable()], and [quillotRandom()]
#' for mixed-effects fits). `quillotTable()`, `quillotRandom()` and
#' [quillotFormat()] of the result give the fit's own tables with
#' bootstrap standard errors and percentile bounds. The refits run where
#' the user's [future::plan()] says (the package never sets a plan), in
#' chunks, and a run kept in a database `store` resumes where it stopped.
#' The fit given is never changed.
#'
#' @section Case resampling (`type = "case"`):
#' Units are drawn with replacement, as many as the data have:
#' * nlme's `lme` and `nlme` fits and lme4's fits: the groups of the
#'   grouping factor, the outermost one where the random effects are nested
#'   (a factor is nested in another when each of its levels occurs with one
#'   level of the other in the data). Where that factor has fewer than 10
#'   levels (`~ 1 | Sex/Subject` draws 2 sexes), a warning names the factor
#'   inside it to give as `group`. With crossed grouping factors
#'   (`(1 | plate) + (1 | sample)`) name the unit with `group`.
#' * nlme's `gls` fits with a correlation structure in groups
#'   (`corAR1(form = ~ 1 | Mare)`): those groups, within which the
#'   residuals are correlated.
#' * `lm`, `glm`, `nls`, `gls` and any other fit: the rows, or, with
#'   `group`, the groups of that column (clustered data).
#'
#' Only the rows that the fit used are drawn from: those that its `subset`
#' and `na.action` kept (by the row names of its model frame, or nlme's
#' `getData()`), so that each sample has as many units as the fit.
#'
#' All rows of a drawn unit go in, and every drawn copy is a unit of its
#' own: its value of the unit's column becomes `"<value>.<copy>"` (for a
#' factor or text; a new whole number for a numeric column), with `<copy>`
#' the copy's position among the units drawn, so that a subject drawn twice
#' is two subjects to the refit. The grouping columns nested in the unit
#' (nlme's inner levels, the `Occ` of lme4's `(1 | Subject/Occ)` where it is
#' coded uniquely within subject) are relabelled per copy the same way;
#' grouping columns crossed with the unit keep their values.
#'
#' With `strata`, a column constant within each unit, units are drawn within
#' each stratum, as many as it has. Without it, all units are one stratum.
#'
#' The data are the fit's own (nlme's `getData()`, or the `data` argument of
#' the fit's call evaluated in the caller's environment, as [update()] would
#' evaluate it, or where it is not found there, in the environment the fit
#' was made in, such as the function that made it), or `data` where given. A `groupedData` (nlme's `Theoph`)
#' stays one, its grouping formula defining the groups; other data frames
#' (a tibble, a data.table) go to the refits as plain data frames.
#'
#' @section Parametric resampling (`type = "parametric"`):
#' New responses are simulated from the fitted model, the design kept:
#' `lm` and `glm` by [simulate()]; `nls` as the fitted values plus normal
#' errors of SD `sigma(fit) / sqrt(weights)`; lme4's fits by `simulate()`
#' and then `lme4::refit(fit, newresp)`; nlme's `lme` without a correlation
#' structure as the population predictions, plus for each grouping level
#' (outermost first) random effects drawn from the fitted covariance
#' matrix, `rnorm()` for each group in turn and within it each random
#' effect, plus normal errors of each row's residual SD (sigma and the
#' variance function). Any other fit is refused. `group` and `strata` apply
#' to case resampling only.
#'
#' @section The refits:
#' Each refit is the fit's call with `data` replaced by the sample,
#' evaluated in an environment whose parent is the namespace of the call's
#' function (`lme.formula()`, `nlme.formula()`, `lmer()`, `lm()`), so that
#' `pdDiag()` or `varPower()` in the call resolve in a worker that has not
#' attached nlme. The call's free variables that live in the caller's
#' session (a `start` vector, a control list, a function of the user's)
#' are taken as values in the caller, or where the caller has none, in the
#' environment the fit was made in. In case resampling, a variable of the
#' session with one value per row of the data, not a column of it
#' (`weights = w`, a covariate `z` in the formula), is an error: the rows
#' drawn would not carry it; pass the data with it as a column in `data`.
#' Where the call takes a function of the user's (a wrapper of `lmer()`),
#' which finds what it calls on the search path, each worker first attaches
#' the packages attached in the caller's session.
#' nlme and nls fits start from the
#' fit's own estimates. Any fit whose call takes `data` can be bootstrapped
#' this way.
#'
#' Each replicate has a status: `"ok"`; `"warning"`, refitted with a warning
#' (non-convergence, or lme4's message "boundary (singular) fit"); or
#' `"error"`, with no estimates (the refit failed, or its table did). The
#' message of the condition is kept; `as.data.frame(bt, which = "status")`
#' lists them. A failed replicate is never dropped silently: the summaries
#' use the `"ok"` and `"warning"` replicates and warn how many failed.
#'
#' @section Random numbers:
#' Results are identical, bit for bit, whatever the plan, the number of
#' workers and the chunk size, and a run with more replicates repeats the
#' first ones of a shorter run with the same seed. Replicate `r` draws from
#' its own L'Ecuyer-CMRG stream: with
#' `set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
#' sample.kind = "Rejection")`, stream 1 is
#' `parallel::nextRNGStream(.Random.seed)` and stream `r` is
#' `nextRNGStream()` of stream `r - 1`. Before replicate `r` is drawn,
#' `.Random.seed` is set to stream `r`; in case resampling the strata are
#' taken in order of first appearance in the data, and in each the units, in
#' order of their first appearance, are drawn with
#' `sample.int(n, n, replace = TRUE)`. Its refit runs on the same stream. To
#' rebuild replicate `r`'s units:
#' ```
#' set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
#'   sample.kind = "Rejection")
#' s <- .Random.seed
#' for (i in seq_len(r)) s <- parallel::nextRNGStream(s)
#' .Random.seed <- s
#' sample.int(n, n, replace = TRUE) # one call per stratum, in order
#' ```
#' With `seed = NULL` a seed is drawn from the caller's RNG by one
#' `sample.int()`, as any random function would draw; it is kept in the
#' result and printed. Otherwise the caller's `.Random.seed` and
#' [RNGkind()] are left exactly as they were (a `.Random.seed` that did not
#' exist still does not), and the worker's RNG state is restored after each
#' chunk.
#'
#' @section Chunks and lost chunks:
#' The replicates go to the workers in chunks, each chunk one
#' [future::future()] on the user's plan, which gets the fit and its data
#' once. `chunk` sets the number of replicates per chunk. By default the
#' size adapts to what a future costs on the plan: the first chunks are of
#' `ceiling(B / 100)` replicates (at least 10 on a scheduler's plan,
#' future.batchtools, where a future is a job that costs seconds), so that
#' a killed worker loses about 1 % of the run; from the chunks back, the
#' calling process learns how long a replicate's refit takes and how long
#' a future takes beyond its refits, and makes the next chunks large
#' enough that a future costs about 5 % of its refits, but no larger than
#' an equal share of the run for each chunk in flight. Refits of minutes keep the smallest chunks; fast refits on a
#' plan whose futures are slow (PSOCK workers, whose every future waits
#' some 40 ms for the network's acknowledgements unless
#' `options(socketOptions = "no-delay")` is set before [future::plan()];
#' a scheduler's jobs) get larger ones. The results do not depend on the
#' chunks. About twice as many chunks as the plan has workers are in flight, the
#' next submitted as soon as one is back (on multisession and cluster
#' plans, whose `future()` waits for a free worker, as many as the
#' workers); each chunk's results are written by the calling process as
#' soon as it is back, in the order they arrive. Progress is signalled
#' through progressr, one step per replicate: nothing is shown unless
#' handlers are set ([progressr::handlers()]).
#'
#' A chunk whose future fails outside the refits (a `FutureError`: a killed
#' worker, a cancelled scheduler's job; or any other error that the future
#' gives, since every error of a refit is caught as the replicate's
#' status) is submitted again, with the same
#' replicates and streams, up to `getOption("quillot.boot.retries", 3)`
#' times, with one chunk fewer in flight for each worker lost (a cluster
#' plan does not replace a dead worker, and its next future would go to
#' it); it is never recorded as `"error"`. Past that the run stops with
#' an error that names the lost chunks' replicates and the reason; what was
#' finished is kept in the store, and the same call resumes (after a
#' cluster plan's worker died, set the plan again with [future::plan()]).
#'
#' @section The store:
#' Without `store`, the results are held in memory, in the object returned.
#' With `store`, a DBI connection, they are written to the tables
#' `<name>_runs`, `<name>_fixed`, `<name>_random` and `<name>_status`, one
#' transaction per chunk, with a unique key per replicate, and the object
#' returned keeps the connection and reads them back when its methods need
#' them, so that the caller's memory does not grow with `B`. The same call
#' again (same fit, data, settings and `name`) finds its run, computes only
#' the replicates not stored yet, and with all `B` stored reads them back
#' without refitting; a larger `B` extends the run. With `seed = NULL`, a
#' stored run of the same data and settings goes on with its own seed. A
#' call under the same `name` whose settings differ is refused.
#'
#' @section Summaries:
#' `quillotTable(bt)` is the fit's own table, `quillotTable(bt$fit)` with
#' the same `transform`, `level`, `labels` and `group`, in which each row
#' gets, from the replicates used (`"ok"` and `"warning"`) that have a
#' finite estimate of it: as `SE`, the SD ([sd()]) of their estimates; as
#' `"%RSE"`, 100 times the SD of their transformed estimates over the
#' absolute back-transformed value; as bounds, the quantiles
#' `(1 - level) / 2` and `(1 + level) / 2` of their transformed estimates
#' by `quantile(type = 7)`; and `"CI Method"` `"bootstrap percentile"`. A
#' row that some replicates used do not estimate (a factor level that the
#' sample lacks) is summarised from the others, with a warning; a row with
#' fewer than two estimates keeps the fit's own figures and `"CI Method"`.
#' `quillotRandom(bt)` does the same with the random effects' table,
#' untransformed. The bounds differ slightly from
#' `boot::boot.ci(type = "perc")`'s, which are the `(B + 1) * (1 - level) / 2`-th
#' and `(B + 1) * (1 + level) / 2`-th ordered replicates (interpolated on the
#' normal scale where those are not whole): with `B = 999` at 95 %, boot's
#' lower bound is the 25th ordered replicate, type 7's lies 0.95 of the way
#' from the 25th to the 26th.
#'
#' @section Errors:
#' Nothing is run or stored on bad input: `B` not one whole number of at
#' least 1 (and a warning below 100, too few for percentile bounds at 95 %);
#' an unknown `type`; `group` or `strata` not a column of the data, or a
#' `strata` that varies within a unit (the unit is named); crossed grouping
#' factors without `group`; a fit without a call to rerun, or whose data
#' cannot be found (pass `data`); in case resampling, a variable of the
#' session with one value per row of the data in the fit's call; a `store`
#' that is not a DBI connection, or one that is closed; a
#' `seed` that is not one number; a `chunk` that is not one whole number of
#' at least 1; a `name` that is not one non-empty string; a fit that
#' `type = "parametric"` cannot simulate from.
#'
#' @param fit A model fit whose call takes `data`: an `lm`, `glm`, `nls`,
#'   nlme's `gls`, `lme` and `nlme`, lme4's fits, or any other.
#' @param B The number of bootstrap replicates.
#' @param type `"case"` (the default) to resample units, `"parametric"` to
#'   simulate new responses.
#' @param group `NULL`, or the column whose groups are the units of case
#'   resampling.
#' @param strata `NULL`, or a column constant within each unit: units are
#'   drawn within its strata.
#' @param seed `NULL` or one number, the seed of the replicates' streams.
#' @param data `NULL`, or the data the fit was made on, where the fit cannot
#'   give them.
#' @param store `NULL` (results in memory) or a DBI connection.
#' @param name The prefix of the store's tables.
#' @param chunk `NULL` (sizes that adapt to the plan, see Chunks) or the
#'   number of replicates per chunk.
#' @return An object of class `"quillot_boot"`, with methods for
#'   [print()], [as.data.frame()] (`which = "fixed"`, `"random"` or
#'   `"status"`: one row per replicate and parameter, the column
#'   `"Replicate"` first), [quillotTable()], [quillotRandom()],
#'   [quillotFormat()] and [plot()].
#' @seealso [quillotTable()], whose bounds this replaces with percentile
#'   bounds; lme4's `bootMer()` and the boot package.
#' @export
#' @examples
#' fit <- nls(density ~ SSlogis(log(conc), Asym, xmid, scal),
#'   DNase[DNase$Run == 1, ])
#' bt <- quillotBoot(fit, B = 100, seed = 1)
#' bt
#' quillotFormat(list(Wald = quillotTable(fit), Bootstrap = bt))
#'
#' \donttest{
#' # Subjects resampled, each drawn copy a subject of its own; in parallel
#' # with future::plan(future::multisession), for instance.
#' library(nlme)
#' fit <- nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
#'   fixed = lKe + lKa + lCl ~ 1, random = pdDiag(lKa + lCl ~ 1),
#'   start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
#' bt <- quillotBoot(fit, B = 100, seed = 42)
#' quillotTable(bt, transform = exp)
#' quillotRandom(bt)
#' head(as.data.frame(bt, which = "status"))
#' }
quillotBoot <- function(fit, B = 1000, type = c("case", "parametric"),
                        group = NULL, strata = NULL, seed = NULL,
                        data = NULL, store = NULL, name = "quillot_boot",
                        chunk = NULL) {
  call <- sys.call()
  caller <- parent.frame()
  started <- Sys.time()
  type <- boot_args(fit, B, type, group, strata, seed, chunk, missing(type),
    call)
  # `store` and `name` are checked by the store's room; `name`, which
  # only a database uses, is checked without one too.
  problem <- store_name_problem(name)
  if (!is.null(problem)) fail(call, problem)
  store <- boot_store(store, name, call)
  fit_call(fit, call)
  data <- boot_data(fit, data, type, caller, call)
  given <- nrow(data)
  if (type == "case") data <- used_rows(fit, data)
  for (arg in c("group", "strata")) {
    column <- get(arg)
    if (!is.null(column) && !column %in% names(data)) {
      fail(call, sprintf(
        "`%s` is \"%s\", which is not a column of the data; its columns are %s.",
        arg, column, name_list(names(data))))
    }
  }
  job <- list(type = type, mixed = inherits(fit, c("lme", "merMod")))
  if (type == "case") {
    job$design <- boot_units(fit, data, group, strata, call)
  } else {
    job$sim <- boot_simulator(fit, data, call)
    job$fit <- fit
  }
  if (type == "case" || job$sim$kind != "merMod") {
    job$refit <- boot_refit_call(fit, data, type, caller, call,
      rows = unique(c(given, nrow(data))))
    job$data <- data
  }
  B <- as.integer(B)
  if (B < 100L) {
    warning(structure(class = c("quillot_few_replicates", "warning",
      "condition"), list(message = sprintf(
      "`B` is %d: percentile bounds at 95 %% need at least 100 replicates, and about 1000 to be stable.",
      B), call = call)))
  }

  # The seed: drawn from the caller's RNG where none is given; then the
  # streams, after which the caller's RNG is as it was.
  # A stored run of the same settings given without a seed goes on with
  # its own seed (store_run() gives it back) rather than the one drawn.
  if (!is.null(seed)) seed <- as.integer(seed)
  drawn <- if (is.null(seed)) sample.int(.Machine$integer.max, 1L)
  run <- store_run(store, list(seed = seed, drawn_seed = drawn, B = B,
    type = type, group = group, strata = strata, class = class(fit),
    call = stats::getCall(fit), fingerprint = boot_fingerprint(fit, data, job$refit$values),
    started = started), call)
  seed <- run$seed
  state <- rng_state()
  streams <- tryCatch(boot_streams(seed, B), finally = rng_restore(state))
  todo <- setdiff(seq_len(B), store_done(store, run))
  boot_run(job, todo, chunk, default_chunk(B), streams, store, run, call)
  structure(list(fit = fit, B = B, type = type, seed = seed, store = store,
    run = run, call = call,
    elapsed = as.numeric(difftime(Sys.time(), started, units = "secs"))),
    class = "quillot_boot")
}

# Every argument but the data's columns, checked before anything is read or
# run; returns `type`.
boot_args <- function(fit, B, type, group, strata, seed, chunk, default_type,
                      call) {
  if (!is.object(fit) || is.data.frame(fit) || is.atomic(fit)) {
    fail(call, sprintf(
      "`fit` is %s, not a model fit: quillotBoot() refits a model fit, such as lm(), nlme::nlme() or lme4::lmer() return.",
      describe(fit)))
  }
  if (!whole_number(B)) {
    fail(call, sprintf(
      "`B` must be one whole number of replicates, at least 1, such as 1000; it is %s.",
      show_value(B)))
  }
  if (default_type) {
    type <- "case"
  } else if (!is.character(type) || length(type) != 1L || is.na(type) ||
             !type %in% c("case", "parametric")) {
    fail(call, sprintf(
      "`type` must be \"case\" or \"parametric\"; it is %s.", show_value(type)))
  }
  for (arg in list(list("group", group), list("strata", strata))) {
    v <- arg[[2L]]
    if (!is.null(v) && !(is.character(v) && length(v) == 1L && !is.na(v) &&
        nzchar(v))) {
      fail(call, sprintf("`%s` must be NULL or the name of one column of the data; it is %s.",
        arg[[1L]], show_value(v)))
    }
    if (!is.null(v) && type == "parametric") {
      fail(call, sprintf(
        "`%s` applies to case resampling; `type = \"parametric\"` keeps the design and draws no units.",
        arg[[1L]]))
    }
  }
  if (!is.null(seed) && !(is.numeric(seed) && length(seed) == 1L &&
      !is.object(seed) && is.finite(seed) &&
      abs(seed) <= .Machine$integer.max)) {
    fail(call, sprintf("`seed` must be NULL or one number, such as 42; it is %s.",
      show_value(seed)))
  }
  if (!is.null(chunk) && !whole_number(chunk)) {
    fail(call, sprintf(
      "`chunk` must be NULL or one whole number of replicates per chunk, at least 1; it is %s.",
      show_value(chunk)))
  }
  type
}

whole_number <- function(x) {
  is.numeric(x) && !is.object(x) && length(x) == 1L && is.finite(x) &&
    x >= 1 && x == round(x) && x <= .Machine$integer.max
}

# The data the fit was made on: `data` where given; nlme's getData(); else
# the `data` argument of the fit's call, evaluated in the caller as update()
# would, or where it is no data frame there, in the environment the fit was
# made in (a fit made inside a function). A groupedData stays one; other
# data frames become plain ones.
boot_data <- function(fit, data, type, caller, call) {
  if (is.null(data) && type == "parametric" && inherits(fit, "merMod")) {
    return(fit@frame)
  }
  if (is.null(data)) {
    if (inherits(fit, c("lme", "gls"))) {
      data <- tryCatch(nlme::getData(fit), error = function(e) NULL)
    }
    if (is.null(data)) {
      expr <- tryCatch(stats::getCall(fit)$data, error = function(e) NULL)
      shown <- paste(deparse(expr), collapse = "")
      why <- "has no `data` argument"
      if (!is.null(expr)) {
        data <- tryCatch(eval(expr, caller), error = function(e) e)
        made <- fit_environment(fit)
        if (!is.data.frame(data) && !is.null(made)) {
          there <- tryCatch(eval(expr, made), error = function(e) NULL)
          if (is.data.frame(there)) data <- there
        }
        why <- if (inherits(data, "error")) {
          sprintf("has `data = %s`, which gives an error: %s", shown,
            conditionMessage(data))
        } else {
          sprintf("has `data = %s`, which is %s", shown, describe(data))
        }
      }
      if (!is.data.frame(data)) {
        fail(call, sprintf(
          "the data of `fit` (class %s) cannot be found: its call %s. Pass the data as `data`.",
          class_text(fit), why))
      }
    }
  }
  if (!is.data.frame(data)) {
    fail(call, sprintf("`data` must be a data frame; it is %s.", describe(data)))
  }
  if (!inherits(data, "groupedData")) data <- as.data.frame(data)
  data
}

# The rows of the data that the fit used, those its `subset` and
# `na.action` kept, found by the row names of its model frame: drawing from
# all rows would make the number of units the refit uses vary from sample
# to sample. nlme's getData() has left out the others already; a frame
# whose rows are not all rows of the data (other data given) keeps them all.
used_rows <- function(fit, data) {
  if (inherits(fit, c("lme", "gls"))) return(data)
  frame <- tryCatch(stats::model.frame(fit), error = function(e) NULL)
  if (!is.data.frame(frame) || nrow(frame) >= nrow(data)) return(data)
  keep <- match(row.names(frame), row.names(data))
  if (anyNA(keep)) return(data)
  take_rows(data, sort(keep))
}

# An md5 of the fit's call, its formula, the values the call takes from the
# session and the data, which tells a stored run of another model or data
# from this one: `lm(fm, d)` is the same call whatever formula `fm` holds,
# and `start = st` whatever `st` holds. Call, formula and values go in as
# text: serialized, a formula would bring its environment, whose functions
# R's JIT compiles between two calls, which changes the bytes and not the
# fit.
boot_fingerprint <- function(fit, data, values) {
  model <- tryCatch(deparse(stats::formula(fit)), error = function(e) NULL)
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  serialize(list(deparse(stats::getCall(fit)), model, lapply(values, deparse),
    data), con)
  close(con)
  unname(tools::md5sum(file))
}
