# Running the refits: the refit's call made to run in a worker that knows
# nothing of the caller's session, chunks of replicates handed to futures
# on the user's plan, each replicate's status, progress, and the chunks
# lost to a failing worker submitted again.

# ---- the refit's call --------------------------------------------------------

# The fit's call with `data` replaced by the sample, its function resolved
# to its package's namespace (where the worker looks it up, nlme attached
# or not), its free variables that live in the caller's session captured
# as values, and nlme and nls fits started from the fit's own estimates.
# `parent` is the environment in which the call is evaluated, below the
# function's namespace; `values` what is bound there. A free variable is
# looked up in the caller, then where the fit was made (its formula's
# environment: a fit made inside a function). In case resampling, a
# vector with one value per row of the data that is not a column of it (a
# `weights = w` of the session) would not follow the rows drawn, and is
# refused; `rows` are the data's numbers of rows, as given and as used.
boot_refit_call <- function(fit, data, type, caller, call, rows = nrow(data)) {
  cl <- fit_call(fit, call)
  values <- list()
  head <- cl[[1L]]
  fun <- if (is.function(head)) head else if (is.name(head)) {
    call_function(as.character(head), fit, caller)
  } else tryCatch(eval(head, baseenv()), error = function(e) NULL)
  if (!is.function(fun)) {
    fail(call, sprintf("the function of the call of `fit`, %s, cannot be found.",
      paste(deparse(head), collapse = "")))
  }
  ns <- environment(fun)
  if (is.null(ns) || !isNamespace(ns)) {
    parent <- globalenv()
    if (is.name(head)) values[[as.character(head)]] <- fun
  } else {
    parent <- ns
    if (is.name(head) && !identical(get0(as.character(head), envir = ns,
      inherits = FALSE), fun)) {
      values[[as.character(head)]] <- fun
    }
  }
  cl$data <- as.name(".quillot_data")
  if (inherits(fit, "nlme")) {
    cl$start <- nlme::fixef(fit)
  } else if (inherits(fit, "nls")) {
    est <- stats::coef(fit)
    # The linear parameters of the "plinear" algorithm take no start.
    cl$start <- as.list(est[!grepl("^\\.lin", names(est))])
  }
  made <- fit_environment(fit)
  for (name in free_names(cl, data, parent)) {
    value <- get0(name, envir = caller)
    if (is.null(value) && !is.null(made)) value <- get0(name, envir = made)
    if (is.null(value)) next
    if (type == "case" && !is.function(value) &&
        (is.atomic(value) || is.data.frame(value)) &&
        NROW(value) %in% rows[rows > 1L]) {
      fail(call, sprintf(paste0(
        "the call of `fit` uses `%s`, which is not a column of the data but ",
        "a vector of the session with one value per row of it: the rows that ",
        "case resampling draws would not carry it. Pass the data with `%s` ",
        "as a column in `data`."), name, name))
    }
    values[[name]] <- value
  }
  # A function of the user's (the call's own, a wrapper of lmer()) looks up
  # what it calls on the search path of the worker, which has only R's
  # default packages: the worker attaches those the caller has attached.
  users <- vapply(values, function(v) {
    is.function(v) && !is.primitive(v) && !isNamespace(environment(v))
  }, NA)
  packages <- if (any(users)) attached_packages() else character()
  list(call = cl, parent = parent, values = values, packages = packages)
}

# R attaches these in every session, a worker's too.
default_packages <- c("stats", "graphics", "grDevices", "utils", "datasets",
  "methods")

# The packages attached in this session beyond R's default ones, in the
# order of the search path.
attached_packages <- function() {
  setdiff(sub("^package:", "", grep("^package:", search(), value = TRUE)),
    c("base", default_packages))
}

# The environment the fit was made in, its formula's, or NULL.
fit_environment <- function(fit) {
  env <- tryCatch(environment(stats::formula(fit)), error = function(e) NULL)
  if (is.environment(env)) env
}

fit_call <- function(fit, call) {
  cl <- tryCatch(stats::getCall(fit), error = function(e) NULL)
  if (!is.call(cl)) {
    fail(call, sprintf(
      "`fit` (class %s) has no call for update() to run again: quillotBoot() refits it on each sample.",
      class_text(fit)))
  }
  cl
}

# The function a call names: as the caller sees it, or where it is not
# visible there (nlme's stored call names the unexported nlme.formula()),
# in the namespace of the fit's package, then in any loaded one.
call_function <- function(name, fit, caller) {
  fun <- get0(name, envir = caller, mode = "function")
  if (!is.null(fun)) return(fun)
  home <- if (inherits(fit, c("lme", "gls", "nlme"))) "nlme" else
    if (inherits(fit, "merMod")) "lme4"
  for (ns in unique(c(home, loadedNamespaces()))) {
    fun <- get0(name, envir = asNamespace(ns), mode = "function",
      inherits = FALSE)
    if (!is.null(fun)) return(fun)
  }
  NULL
}

# The names in the call's arguments that a worker would not find: not the
# data's columns, nor in the function's namespace, its imports, base or the
# packages R attaches by default.
free_names <- function(cl, data, parent) {
  names <- unique(all.names(as.call(c(list(as.name("list")), as.list(cl)[-1L]))))
  names <- setdiff(names, c(names(data), ".quillot_data", "list"))
  envs <- list(baseenv())
  if (isNamespace(parent)) envs <- c(list(parent, parent.env(parent)), envs)
  envs <- c(envs, lapply(intersect(paste0("package:", default_packages),
    search()), as.environment))
  Filter(function(n) {
    !any(vapply(envs, exists, NA, x = n, inherits = FALSE))
  }, names)
}

# ---- one chunk, in the worker ------------------------------------------------

# Runs replicates `reps` with their streams and returns their chunk (the
# three tables of R/boot-store.R, and the seconds it took). The worker's
# own RNG state is restored afterwards: a sequential future runs in the
# caller's session.
boot_chunk <- function(job, reps, streams) {
  started <- proc.time()[["elapsed"]]
  state <- rng_state()
  on.exit(rng_restore(state))
  # Attached oldest first, so that the worker's search path masks as the
  # caller's does; one that the worker lacks leaves its replicates to fail
  # with their own messages.
  for (pkg in rev(job$refit$packages)) {
    if (!paste0("package:", pkg) %in% search()) {
      tryCatch(attachNamespace(pkg), error = function(e) NULL)
    }
  }
  out <- vector("list", length(reps))
  for (i in seq_along(reps)) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    out[[i]] <- boot_replicate(job)
  }
  # The seconds of the chunk's own work, which the caller sets against the
  # chunk's turnaround to size the next chunks.
  c(chunk_tables(reps, out), list(seconds = proc.time()[["elapsed"]] - started))
}

# One replicate: its sample, its refit and its tables, with the status and
# messages of what went wrong. A warning, or lme4's message of a singular
# fit, makes it a "warning"; an error, in the refit or in its tables, an
# "error" without estimates. Other messages are muffled.
boot_replicate <- function(job) {
  warned <- character()
  result <- withCallingHandlers(
    tryCatch({
      refit <- boot_refit(job)
      list(fixed = quillotTable(refit),
        random = if (job$mixed) quillotRandom(refit))
    }, error = function(e) e),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) {
      text <- conditionMessage(m)
      if (grepl("boundary (singular) fit", text, fixed = TRUE)) {
        warned <<- c(warned, trimws(text))
      }
      invokeRestart("muffleMessage")
    })
  if (inherits(result, "error")) {
    return(list(status = "error", message = conditionMessage(result)))
  }
  warned <- unique(warned)
  c(result, list(status = if (length(warned)) "warning" else "ok",
    message = if (length(warned)) paste(warned, collapse = "; ") else NA_character_))
}

boot_refit <- function(job) {
  if (job$type == "parametric") {
    new <- boot_simulate(job$fit, job$data, job$sim)
    if (is.null(new$data)) return(lme4::refit(job$fit, new$response))
    data <- new$data
  } else {
    data <- boot_sample(job$data, job$design)
  }
  env <- list2env(job$refit$values, parent = job$refit$parent)
  env$.quillot_data <- data
  eval(job$refit$call, env)
}

# The chunk's tables, each column bound once across its replicates.
chunk_tables <- function(reps, out) {
  status <- data.frame(Replicate = as.integer(reps),
    Status = vapply(out, `[[`, "", "status"),
    Message = vapply(out, function(o) as.character(o$message), ""),
    stringsAsFactors = FALSE)
  list(status = status, fixed = bind_replicates(reps, out, "fixed"),
    random = bind_replicates(reps, out, "random"))
}

bind_replicates <- function(reps, out, which) {
  tables <- lapply(out, `[[`, which)
  has <- !vapply(tables, is.null, NA)
  if (!any(has)) return(NULL)
  tables <- tables[has]
  n <- vapply(tables, function(t) length(t[[1L]]), 0L)
  cols <- names(tables[[1L]])
  columns <- lapply(cols, function(col) {
    unlist(lapply(tables, `[[`, col), use.names = FALSE)
  })
  names(columns) <- cols
  columns <- c(list(Replicate = rep.int(as.integer(reps[has]), n)), columns)
  structure(columns, row.names = c(NA_integer_, -sum(n)), class = "data.frame")
}

# ---- the chunks, in the caller -----------------------------------------------

# The smallest chunk: about 1 % of B, so that a lost worker costs little,
# and at least 10 replicates on a scheduler's plan (future.batchtools),
# where each future is a job that costs seconds to start.
default_chunk <- function(B) {
  chunk <- ceiling(B / 100)
  if (any(grepl("^batchtools", class(future::plan())))) chunk <- max(chunk, 10)
  as.integer(chunk)
}

# The size of the next chunk, where the user gave none. A future costs
# what the plan makes it cost whatever it carries (a millisecond in the
# session, tens of milliseconds to a PSOCK worker whose master socket
# waits for acknowledgements, seconds as a scheduler's job): with `cost`,
# the seconds that each chunk back so far took beyond its own refits, and
# `each`, the seconds of one replicate, a chunk is made large enough that
# its future costs about 5 % of its refits, never smaller than `smallest`
# and never larger than `largest`, an equal share of the run for each
# worker. Refits of minutes keep the smallest chunk, which a lost worker
# costs; fast refits on a slow plan take a worker's share at once rather
# than pay for many futures.
adaptive_chunk <- function(smallest, largest, left, cost, each) {
  size <- smallest
  if (length(cost) && is.finite(each) && each > 0) {
    size <- max(size, ceiling(stats::median(cost) / (0.05 * each)))
  }
  as.integer(min(size, max(smallest, largest), left))
}

# How many chunks are in flight: twice the workers, so that a worker that
# is done gets its next chunk at once, except on plans whose future() waits
# for a free worker (multisession, cluster): waiting there, future collects
# a chunk whose worker died and hands the dead worker the next chunk, again
# and again, where a chunk collected here leaves it marked busy and the
# chunk goes to a live one. There, as many as the workers, collected here
# as soon as each is back.
chunks_in_flight <- function() {
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) return(100L)
  workers <- max(1L, as.integer(workers))
  if (inherits(future::plan(), c("cluster", "multisession"))) workers else
    2L * workers
}

# Runs replicates `todo` in chunks, each chunk written to the store as it
# arrives: of `chunk` replicates where the user gave it, else of the sizes
# adaptive_chunk() gives, from `smallest` up, as the chunks back so far
# show what a future costs. A chunk whose future fails outside the refits
# (a FutureError, a worker killed, a scheduler's job cancelled or lost
# while it waited, which future.batchtools signals as a plain error: every
# error of a refit is caught in the worker, so whatever error value()
# gives is the future's) is submitted again with the same replicates, up
# to getOption("quillot.boot.retries", 3) times; past that the run ends
# with an error that names the chunks lost.
boot_run <- function(job, todo, chunk, smallest, streams, store, run, call) {
  if (!length(todo)) return(invisible())
  queue <- list()
  tries <- integer()
  retries <- getOption("quillot.boot.retries", 3L)
  flight <- chunks_in_flight()
  share <- ceiling(length(todo) / flight)
  p <- progressr::progressor(steps = length(todo))
  running <- list()
  lost <- list()
  left <- todo
  pending <- integer()
  cost <- numeric()
  refit_seconds <- 0
  refits <- 0L
  # A chunk whose future fails, when submitted or when its value is
  # collected, is queued again until it has failed `retries` + 1 times.
  # Its worker is taken as lost: one chunk fewer is in flight, so that on a
  # cluster plan, whose future() hands the next chunk to the first worker
  # not busy, dead or alive, the chunk waits for a live one to be free
  # rather than go to the dead one, which the plan does not replace.
  failed <- function(k, e) {
    flight <<- max(1L, flight - 1L)
    tries[k] <<- tries[k] + 1L
    if (tries[k] <= retries) {
      pending <<- c(pending, k)
    } else {
      lost[[length(lost) + 1L]] <<- list(reps = queue[[k]],
        reason = conditionMessage(e))
    }
  }
  submit <- function(k) {
    reps <- queue[[k]]
    started <- proc.time()[["elapsed"]]
    f <- tryCatch(future::future(boot_chunk(job, reps, streams),
      globals = list(boot_chunk = boot_chunk, job = job, reps = reps,
        streams = streams[reps]),
      packages = character(), seed = FALSE, lazy = FALSE),
      FutureError = function(e) e)
    if (inherits(f, "FutureError")) return(failed(k, f))
    running[[length(running) + 1L]] <<- list(k = k, future = f,
      started = started)
  }
  repeat {
    while (length(running) < flight && (length(pending) || length(left))) {
      if (length(pending)) {
        k <- pending[1L]
        pending <- pending[-1L]
      } else {
        size <- chunk %||% adaptive_chunk(smallest, share, length(left),
          utils::tail(cost, 10L), refit_seconds / refits)
        k <- length(queue) + 1L
        queue[[k]] <- left[seq_len(min(size, length(left)))]
        left <- left[-seq_len(min(size, length(left)))]
        tries[k] <- 0L
      }
      submit(k)
    }
    if (!length(running)) {
      if (length(pending)) next
      break
    }
    done <- vapply(running, function(r) {
      tryCatch(future::resolved(r$future), error = function(e) TRUE)
    }, NA)
    if (!any(done)) {
      Sys.sleep(0.01)
      next
    }
    for (r in running[done]) {
      value <- tryCatch(future::value(r$future), error = function(e) e)
      if (inherits(value, "error")) {
        failed(r$k, value)
        next
      }
      took <- proc.time()[["elapsed"]] - r$started
      k <- length(queue[[r$k]])
      cost <- c(cost, max(0, took - value$seconds))
      refit_seconds <- refit_seconds + value$seconds
      refits <- refits + k
      value$seconds <- NULL
      store_write(store, run, value)
      p(amount = k)
    }
    running <- running[!done]
  }
  if (length(lost)) lost_chunks_error(lost, retries, store, call)
  invisible()
}

lost_chunks_error <- function(lost, retries, store, call) {
  lost <- lost[order(vapply(lost, function(l) l$reps[1L], 0))]
  ranges <- vapply(lost, function(l) replicate_range(l$reps), "")
  one <- length(lost) == 1L
  fail(call, paste0(sprintf(paste0(
    "%s of replicates %s could not be run: %s failed outside the refits ",
    "%s (%s). "),
    if (one) "The chunk" else "The chunks", paste(ranges, collapse = ", "),
    if (one) "its future" else "their futures",
    if (retries == 0L) "once" else sprintf("%d times", retries + 1L),
    lost[[1L]]$reason),
    if (store$kind == "memory") {
      "Without a `store` the replicates finished are not kept; with one, the same call resumes where a run stopped"
    } else {
      "The replicates finished are kept in the store, and the same call resumes from there"
    },
    " (for a cluster plan whose worker died, set the plan again with plan() first). ",
    "getOption(\"quillot.boot.retries\") sets how often a chunk is submitted again."))
}

replicate_range <- function(reps) {
  if (length(reps) == 1L) return(as.character(reps))
  if (all(diff(reps) == 1L)) return(paste0(reps[1L], "-", reps[length(reps)]))
  paste(reps, collapse = ", ")
}
