# Times quillotBoot() and measures its memory, for bench/RESULTS.md:
#
# - overhead: quillotBoot() under plan(sequential) against a plain loop of
#   the same number of refits, update() on resampled data, of the README's
#   nlme fit and of lmer(Reaction ~ Days + (Days | Subject), sleepstudy)
#   (goal: at most 1.10 times the loop's time);
# - peers: the parametric bootstrap of that lmer fit against
#   lme4::bootMer(fit, fixef, nsim = B), sequential (goal: at most 1.1
#   times), and on two workers against bootMer(parallel = "snow"), which
#   starts its own cluster on each call (goal: faster);
# - scale: B = 400 of the nlme fit on 2 and 4 multisession workers, started
#   before the clock runs as after plan() in a session, against sequential
#   (goal: a speed-up of at least 0.8 times the workers, where the machine
#   has the cores free);
# - memory: the calling process's largest R heap during runs of growing B
#   with an SQLite store, and without one (goal: flat in B with the store).
#
# Contenders alternate in rounds (A, B, B, A, ...); a time is the median of
# the rounds. `make bench` runs it after the other scripts; alone, `Rscript
# bench/bench-boot.R` with quillot, nlme, lme4, future, DBI and RSQLite
# installed. QUILLOT_BENCH_QUICK=1 makes it short (fewer rounds and
# replicates). It writes its section of bench/RESULTS.md.

suppressPackageStartupMessages({
  library(quillot)
  library(nlme)
  library(lme4)
})

out_dir <- if (dir.exists("bench")) "bench" else "."
source(file.path(out_dir, "common.R"))
quick <- nzchar(Sys.getenv("QUILLOT_BENCH_QUICK"))
rounds <- if (quick) 3L else 5L
B <- if (quick) 40L else 100L
B_scale <- if (quick) 100L else 400L
cores <- parallel::detectCores()

fit_nlme <- nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
  fixed = lKe + lKa + lCl ~ 1, random = pdDiag(lKa + lCl ~ 1),
  start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
fit_lmer <- lmer(Reaction ~ Days + (Days | Subject), sleepstudy)

# A modeller's loop: the subjects drawn with replacement, each copy a
# subject of its own, the model refitted with update() (nlme from the fit's
# own estimates); failures skipped. Nothing kept but the fits' estimates.
plain_loop <- function(fit, data, unit, B, start = NULL) {
  rows <- split(seq_len(nrow(data)), data[[unit]], drop = TRUE)
  n <- length(rows)
  out <- vector("list", B)
  for (r in seq_len(B)) {
    pick <- sample.int(n, n, replace = TRUE)
    take <- unlist(rows[pick], use.names = FALSE)
    d <- data[take, , drop = FALSE]
    d[[unit]] <- factor(rep(seq_len(n), lengths(rows[pick])))
    out[[r]] <- tryCatch(
      if (is.null(start)) update(fit, data = d) else
        update(fit, data = d, start = start),
      error = function(e) NULL)
  }
  out
}

# Seconds of each contender (a list of functions without arguments) in
# alternating rounds; one row per round.
race <- function(contenders) {
  times <- matrix(NA_real_, rounds, length(contenders),
    dimnames = list(NULL, names(contenders)))
  for (r in seq_len(rounds)) {
    order <- if (r %% 2 == 1) seq_along(contenders) else rev(seq_along(contenders))
    for (j in order) {
      gc()
      times[r, j] <- system.time(contenders[[j]]())[["elapsed"]]
    }
  }
  times
}

seconds <- function(s) sprintf("%.2f s", s)

# ---- overhead -------------------------------------------------------------------

future::plan(future::sequential)
overhead <- list(
  list(fit = "nlme: the README's Theoph fit", contenders = list(
    quillot = function() quillotBoot(fit_nlme, B = B, seed = 1),
    loop = function() plain_loop(fit_nlme, Theoph, "Subject", B,
      start = fixef(fit_nlme))))
  ,
  list(fit = "lme4: lmer(Reaction ~ Days + (Days | Subject), sleepstudy)",
    contenders = list(
      quillot = function() quillotBoot(fit_lmer, B = B, seed = 1),
      loop = function() plain_loop(fit_lmer, sleepstudy, "Subject", B)))
)
overhead <- do.call(rbind, lapply(overhead, function(o) {
  cat("overhead:", o$fit, "\n")
  t <- race(o$contenders)
  data.frame(fit = o$fit, quillot = median(t[, "quillot"]),
    loop = median(t[, "loop"]), ratio = median(t[, "quillot"] / t[, "loop"]))
}))
overhead$met <- overhead$ratio <= 1.10
print(overhead)

# ---- peers: lme4's bootMer() -----------------------------------------------------

cat("peers: parametric, sequential\n")
peer_seq <- race(list(
  quillot = function() quillotBoot(fit_lmer, B = B, type = "parametric",
    seed = 1),
  bootMer = function() bootMer(fit_lmer, fixef, nsim = B, seed = 1)))
workers <- 2L
cat("peers: parametric, two workers\n")
future::plan(future::multisession, workers = workers)
invisible(quillotBoot(fit_lmer, B = 4, type = "parametric", seed = 1))
peer_par <- race(list(
  quillot = function() quillotBoot(fit_lmer, B = B, type = "parametric",
    seed = 1),
  bootMer = function() bootMer(fit_lmer, fixef, nsim = B, seed = 1,
    parallel = "snow", ncpus = workers)))
future::plan(future::sequential)
peers <- data.frame(
  run = c("sequential", sprintf("%d workers (bootMer: parallel = \"snow\")",
    workers)),
  quillot = c(median(peer_seq[, "quillot"]), median(peer_par[, "quillot"])),
  bootMer = c(median(peer_seq[, "bootMer"]), median(peer_par[, "bootMer"])),
  ratio = c(median(peer_seq[, 1] / peer_seq[, 2]),
    median(peer_par[, 1] / peer_par[, 2])),
  goal = c(1.1, 1))
peers$met <- peers$ratio <= peers$goal
print(peers)

# ---- scale -------------------------------------------------------------------------

scale <- data.frame(workers = c(1L, 2L, 4L), seconds = NA_real_)
for (i in seq_len(nrow(scale))) {
  w <- scale$workers[i]
  if (w == 1L) future::plan(future::sequential) else
    future::plan(future::multisession, workers = w)
  invisible(quillotBoot(fit_nlme, B = 2L * w, seed = 2))
  load <- as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
  cat(sprintf("scale: %d worker(s), load %.2f\n", w, load))
  t <- vapply(seq_len(if (quick) 1L else 3L), function(k) {
    system.time(quillotBoot(fit_nlme, B = B_scale, seed = 3))[["elapsed"]]
  }, 0)
  scale$seconds[i] <- median(t)
}
future::plan(future::sequential)
scale$speedup <- scale$seconds[1] / scale$seconds
scale$efficiency <- scale$speedup / scale$workers
print(scale)

# ---- memory ---------------------------------------------------------------------

# The largest R heap (Ncells and Vcells, in MB) during a call, over what
# was in use before it.
peak_mb <- function(expr) {
  before <- sum(gc(reset = TRUE)[, 2])
  force(expr)
  sum(gc()[, 6]) - before
}
fit_lm <- lm(dist ~ speed, cars)
sizes <- if (quick) c(200L, 800L) else c(250L, 1000L, 4000L)
memory <- do.call(rbind, lapply(sizes, function(b) {
  path <- tempfile(fileext = ".sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), path)
  stored <- peak_mb(kept <- quillotBoot(fit_lm, B = b, seed = 4, store = con))
  kept_mb <- as.numeric(utils::object.size(kept)) / 2^20
  DBI::dbDisconnect(con)
  unlink(path)
  held <- peak_mb(bt <- quillotBoot(fit_lm, B = b, seed = 4))
  # The memory store keeps its chunks in an environment, which
  # object.size() does not look into.
  held_mb <- as.numeric(utils::object.size(bt$store$env$chunks)) / 2^20
  rm(bt, kept)
  data.frame(B = b, stored = stored, memory = held, stored_size = kept_mb,
    memory_size = held_mb)
}))
print(memory)

# ---- RESULTS.md -------------------------------------------------------------------

heading <- "## The bootstrap: quillotBoot()"
section <- c(
  heading,
  "",
  sprintf(paste(
    "Recorded %s on %s, R %s, nlme %s, lme4 %s, future %s; %d cores, load",
    "%s before the runs; %d alternating rounds, medians; B = %d unless said.",
    "`bench/bench-boot.R`, run by `make bench`."),
    format(Sys.time(), "%Y-%m-%d"), Sys.info()[["machine"]], getRversion(),
    packageVersion("nlme"), packageVersion("lme4"), packageVersion("future"),
    cores, paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
      collapse = " "), rounds, B),
  "",
  "Overhead, under `plan(sequential)`: `quillotBoot(fit, B)` (the refits,",
  "each replicate's `quillotTable()` and `quillotRandom()`, the chunks and",
  "the summaries' data) against a plain loop of the same number of",
  "`update()` refits on resampled data.",
  "",
  "| fit | quillotBoot() | plain loop | ratio | goal | met |",
  "|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %.3f | <= 1.10 | %s |",
    gsub("|", "\\|", overhead$fit, fixed = TRUE), seconds(overhead$quillot),
    seconds(overhead$loop), overhead$ratio,
    ifelse(overhead$met, "yes", "**no**")),
  "",
  "The parametric bootstrap of the lmer fit against lme4's `bootMer(fit,",
  "fixef, nsim = B)`: sequential, and on two workers (quillot's through",
  "`plan(multisession, workers = 2)`, started before; bootMer's",
  "`parallel = \"snow\"` starts a cluster on each call, as it does for its",
  "users).",
  "",
  "| run | quillotBoot() | bootMer() | ratio | goal | met |",
  "|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %.3f | %s | %s |", peers$run,
    seconds(peers$quillot), seconds(peers$bootMer), peers$ratio,
    ifelse(peers$goal == 1, "< 1", "<= 1.1"),
    ifelse(peers$met, "yes", "**no**")),
  "",
  sprintf(paste("Scale: B = %d of the nlme fit on `plan(multisession,",
    "workers = w)`, the workers started before the clock runs."), B_scale),
  "",
  "| workers | time | speed-up | speed-up / workers | goal |",
  "|---|---|---|---|---|",
  sprintf("| %d | %s | %.2f | %.2f | %s |", scale$workers,
    seconds(scale$seconds), scale$speedup, scale$efficiency,
    ifelse(scale$workers == 1L, "-", ifelse(scale$efficiency >= 0.8,
      ">= 0.8: yes", ">= 0.8: **no**"))),
  "",
  paste("Memory: the largest R heap of the calling process during",
    "`quillotBoot(lm(dist ~ speed, cars), B)`, over what was in use before",
    "(most of it the refits' garbage before R collects it), and the size of",
    "the result, with an SQLite store (the results go to the database,",
    "chunk by chunk, and the result reads them from there) and without",
    "(held in memory, in the result)."),
  "",
  "| B | largest heap, with store | in memory | result, with store | in memory |",
  "|---|---|---|---|---|",
  sprintf("| %d | %.1f MB | %.1f MB | %.2f MB | %.2f MB |", memory$B,
    memory$stored, memory$memory, memory$stored_size, memory$memory_size)
)
path <- write_section(out_dir, heading, section)
cat(sprintf("\nwrote the bootstrap's section of %s\n", path))
